// A recording played back as what a viewer sees: each tag's latest change at a time of the
// replay (the time since the first change, times the speed; again from the start with
// --loop, the values kept). Read a batch at a time: a recording of any length plays in
// bounded memory. Not thread-safe: its owner holds a lock around it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/result.h"
#include "history/recording.h"

namespace plcmodbus::history {

class RecordingPlayer {
public:
    RecordingPlayer(std::unique_ptr<RecordingReader> reader, double speed, bool loop);

    // Plays every change due by `elapsed` since the replay began (in the replay's own time,
    // before the speed).
    Result<void> advance(std::chrono::microseconds elapsed);
    // DEVICE's TAG as it is now; none before its first change.
    const RecordedChange* current(const std::string& device, const std::string& tag) const;
    // True once the recording has played to its end (never with loop).
    bool ended() const { return ended_; }

private:
    std::unique_ptr<RecordingReader> reader_;
    double speed_;
    bool loop_;
    std::vector<RecordedChange> batch_;
    std::size_t at_ = 0;
    std::optional<std::int64_t> first_;  // the first change's time, µs
    std::int64_t lastMicros_ = 0;
    std::int64_t offset_ = 0;  // where this round of a loop begins, in replay µs
    bool ended_ = false;
    std::map<std::pair<std::string, std::string>, RecordedChange> current_;
};

}  // namespace plcmodbus::history
