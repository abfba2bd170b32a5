// A recording as the devices of a view: the plant it holds (each device and tag in it, by
// the order of their first change), and a link for each device that reads the recording's
// latest values at the replay's time, the failed reads it kept as failed. Nothing is
// written to a recording.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/config.h"
#include "bridge/reading.h"
#include "history/recording_player.h"

namespace plcmodbus::view {

class RecordingLinks {
public:
    // The recording at `path`: its plant, each device polled every `intervalMs`.
    static Result<std::unique_ptr<RecordingLinks>> Open(const std::string& path, double speed,
                                                        bool loop, int intervalMs);
    const bridge::BridgeConfig& config() const { return config_; }
    // Device `index`'s link; this outlives it.
    std::unique_ptr<bridge::DeviceLink> link(std::size_t index);

private:
    friend class RecordingLink;
    // Each device's tags by their names in the recording (the config's are topic levels).
    using Recorded = std::vector<std::vector<std::pair<std::string, std::string>>>;
    RecordingLinks(bridge::BridgeConfig config, Recorded recorded,
                   std::unique_ptr<history::RecordingPlayer> player);
    std::vector<bridge::Reading> read(std::size_t device);

    bridge::BridgeConfig config_;
    Recorded recorded_;
    std::mutex mutex_;
    std::unique_ptr<history::RecordingPlayer> player_;
    std::chrono::steady_clock::time_point start_;
};

// A recorded value (its text, in its units) as the reading it was: a bit, a whole
// number, a float, a hex word or a text, by the tag's type.
bridge::Reading RecordedReading(const protocol::Tag& tag, const history::RecordedChange& change);

}  // namespace plcmodbus::view
