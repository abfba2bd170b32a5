// What a view shows of a plant, kept for its viewers: every tag of every device with what
// it is (address, type, unit, whether it may be written) and its latest value as the
// bridge's payload has it, each device's status, and the answers to writes. Each change
// takes a new version; a viewer asks for what changed since the version it has, so that
// one that is slow gets the latest state, never a queue, and the polling never waits for
// a viewer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/config.h"

namespace plcmodbus::view {

// What changed since a version, as JSON, and the version it brings the viewer to.
struct Changes {
    std::string json;
    std::uint64_t version = 0;
};

// Where the values come from, when not from the devices' targets: a recording (nothing
// of which may be written).
struct Source {
    std::string name;  // "the recording plant.sqlite"
    bool writable = false;
};

class ViewState {
public:
    explicit ViewState(const bridge::BridgeConfig& config, std::optional<Source> source = {});

    // A tag's value (the bridge's payload: value, quality, reason, unit, address, type, time).
    void value(std::size_t device, std::size_t tag, const std::string& payload);
    void status(std::size_t device, bool online);
    // A write's answer: empty when done, or why not.
    void answered(std::size_t device, std::size_t tag, const std::string& error);
    // Ends every wait: the view stops.
    void stop();

    // What the plant is, for a new viewer: {"devices": [{"name", "target", "tags":
    // [{"name", "address", "type", "unit", "writable"}]}]}; with at most `mostTags` tags in
    // all, and "partial": true when some were left out.
    std::string catalogue(std::size_t mostTags = SIZE_MAX) const;
    // The plant's tags as a tag list, a device's under a comment with its name: "ITEM\tNAME"
    // with the type, byte order and engineering fields each has, so that it reads back.
    std::string tagList() const;
    // What changed since `since` (everything for 0), and the version it brings:
    // {"version": N, "status": {"DEVICE": "online"}, "values": {"DEVICE/TAG": payload}}.
    Changes changesSince(std::uint64_t since) const;
    // A device and a tag by their names: their places.
    std::optional<std::pair<std::size_t, std::size_t>> place(const std::string& device,
                                                             const std::string& tag) const;
    std::uint64_t version() const;
    // Waits until something changes past `since`, the deadline passes or the view stops;
    // the version then.
    std::uint64_t waitBeyond(std::uint64_t since,
                             std::chrono::steady_clock::time_point deadline) const;
    // Waits for the answer to a write of the tag asked after `asked` (an answer's number,
    // from answers()); none past the deadline.
    std::optional<std::string> waitAnswer(std::size_t device, std::size_t tag, std::uint64_t asked,
                                          std::chrono::steady_clock::time_point deadline) const;
    // Answers given so far to writes of the tag.
    std::uint64_t answers(std::size_t device, std::size_t tag) const;
    bool stopped() const;

private:
    struct Row {
        std::string payload;  // empty until the first reading
        std::uint64_t version = 0;
        std::uint64_t answers = 0;
        std::string answer;
    };
    struct DeviceRows {
        std::vector<Row> rows;
        std::optional<bool> online;
        std::uint64_t version = 0;
    };
    // The lock held; none for a place the plant does not have.
    const Row* row(std::size_t device, std::size_t tag) const;
    Row* row(std::size_t device, std::size_t tag);

    const bridge::BridgeConfig& config_;
    std::optional<Source> source_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<DeviceRows> devices_;
    std::uint64_t version_ = 0;
    bool stopped_ = false;
};

}  // namespace plcmodbus::view
