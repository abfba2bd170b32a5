// A recording played back as a PLC's memory: each change as the line that sets it
// (ADDRESS:TYPE=VALUE, as serve takes them), at its time since the first change, divided
// by the speed; again from the start with --loop. Under another tag list, by the tags'
// names: each change goes to the address the list gives its name, in its units.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/result.h"
#include "history/recording.h"
#include "protocol/value.h"

namespace plcmodbus::history {

struct ReplayStep {
    std::chrono::microseconds at;  // since the replay began
    std::string line;              // what sets the memory
};

class ReplaySchedule {
public:
    // Changes read a batch at a time: a recording of any length is played in bounded memory.
    static constexpr std::size_t kBatch = 4096;

    // `items`: a list's items (%MW10:s16;scale=0.1) by their names, to play the recording
    // under; empty: each change at its own address and type, its raw value.
    ReplaySchedule(std::unique_ptr<RecordingReader> reader, double speed, bool loop,
                   std::map<std::string, std::string> items);

    // The next step; none at the end (never, with loop, unless the recording is empty or
    // nothing in it can be played). A failure reading the file is one.
    Result<std::optional<ReplayStep>> next();
    // What could not be played, once each: a tag of no PLC address, or no tag of the list.
    std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

private:
    std::optional<std::string> lineOf(const RecordedChange& change);
    void note(const std::string& key, std::string text);

    std::unique_ptr<RecordingReader> reader_;
    double speed_;
    bool loop_;
    std::map<std::string, std::string> items_;
    std::vector<RecordedChange> batch_;
    std::size_t at_ = 0;
    std::optional<std::int64_t> first_;    // the first change's time, µs
    std::int64_t lastMicros_ = 0;          // the latest change's time, µs
    std::chrono::microseconds offset_{0};  // where this round of a loop begins
    bool playedAny_ = false;               // in this round
    std::set<std::string> noted_;
    std::vector<std::string> notes_;
};

}  // namespace plcmodbus::history
