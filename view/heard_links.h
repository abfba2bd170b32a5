// Live traffic as the one device of a view, listening only: the tags of a list, each with
// the latest value the traffic proves (read by a good answer, or written and acknowledged,
// as sniff's decoding has it), each stale once it has not been heard for three intervals.
// Packets are put in as they are captured; the engine reads the tags from the view's link,
// which writes nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/config.h"
#include "bridge/reading.h"
#include "capture/tcp_sniffer.h"
#include "capture/traffic.h"

namespace plcmodbus::view {

class HeardLinks {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int kStaleIntervals = 3;

    // The device `name` (the interface), its tags `tags`, looked at every `intervalMs`.
    HeardLinks(const std::string& name, std::vector<capture::NamedTag> tags, int intervalMs,
               capture::TcpSniffSettings settings, Clock clock = std::chrono::steady_clock::now);
    const bridge::BridgeConfig& config() const { return config_; }
    // The one device's link; this outlives it.
    std::unique_ptr<bridge::DeviceLink> link();

    // A captured packet, of pcap's link type `linkType`, at `time` (since 1970).
    void packet(capture::Micros time, int linkType, std::span<const std::uint8_t> bytes);
    // No packet came until `now`: requests that waited too long end unanswered.
    void idle(capture::Micros now);
    // What the traffic proved, each exchange as sniff pairs it.
    void hear(const std::vector<capture::Heard>& heard);
    // What to tell once (a link type it cannot read, what the sniffer noted); then forgotten.
    std::vector<std::string> takeNotes();

private:
    friend class HeardLink;
    struct Latest {
        std::optional<std::vector<std::uint16_t>> entities;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<bridge::Reading> read();
    bool heardLately();

    bridge::BridgeConfig config_;
    std::vector<capture::NamedTag> tags_;
    Clock clock_;
    std::chrono::milliseconds stale_;
    capture::TcpSniffer sniffer_;  // the capture's thread's only
    std::vector<capture::Heard> heard_;
    bool unknownLink_ = false;
    std::mutex mutex_;  // guards what follows
    std::vector<Latest> latest_;
    std::optional<std::chrono::steady_clock::time_point> lastHeard_;
    std::vector<std::string> notes_;
};

}  // namespace plcmodbus::view
