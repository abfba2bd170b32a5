#include "history/replay_schedule.h"

#include <cmath>

namespace plcmodbus::history {

ReplaySchedule::ReplaySchedule(std::unique_ptr<RecordingReader> reader, double speed, bool loop,
                               std::map<std::string, std::string> items)
    : reader_(std::move(reader)), speed_(speed), loop_(loop), items_(std::move(items)) {}

void ReplaySchedule::note(const std::string& key, std::string text) {
    if (noted_.insert(key).second) notes_.push_back(std::move(text));
}

std::optional<std::string> ReplaySchedule::lineOf(const RecordedChange& change) {
    if (!change.value) return std::nullopt;  // a failed read: the PLC keeps what it had
    if (!items_.empty()) {
        const auto found = items_.find(change.tag);
        if (found == items_.end()) {
            note(change.tag, "the list has no tag " + change.tag + ": its changes are not played");
            return std::nullopt;
        }
        auto tag = protocol::ParseTag(found->second);
        if (!tag || tag->plain()) {
            note(change.tag, change.tag + " has no PLC address: its changes are not played");
            return std::nullopt;
        }
        // In the list's own units, encoded by its type, scale and order. What the plant did
        // is played as it was: the rights and limits of writes do not hold back a replay.
        tag->engineering.readOnly = false;
        tag->engineering.min.reset();
        tag->engineering.max.reset();
        const auto entities = protocol::EncodeValue(*tag, *change.value);
        if (!entities) {
            note(change.tag + "\n" + entities.error(),
                 change.tag + ": " + entities.error() + " (not played)");
            return std::nullopt;
        }
        protocol::Tag raw = *tag;
        raw.engineering = {};
        const auto value = protocol::FormatValue(raw, *entities);
        if (!value) return std::nullopt;
        return std::string(protocol::ItemPlace(found->second)) + ":" + RecordedType(*tag) + "=" +
               *value;
    }
    const auto tag = protocol::ParseTag(change.address + ":" + change.type);
    if (!tag || tag->plain()) {
        note(change.tag, change.tag + " (" + change.address +
                             ") has no PLC address: its changes are not played");
        return std::nullopt;
    }
    return change.address + ":" + change.type + "=" + change.raw;
}

Result<std::optional<ReplayStep>> ReplaySchedule::next() {
    for (;;) {
        if (at_ == batch_.size()) {
            auto more = reader_->next(kBatch);
            if (!more) return Failure{more.error()};
            batch_ = std::move(*more);
            at_ = 0;
            if (batch_.empty()) {
                if (!loop_ || !playedAny_) return std::optional<ReplayStep>();
                // The next round begins where this one ended.
                offset_ += std::chrono::microseconds(static_cast<std::int64_t>(
                    std::llround(static_cast<double>(lastMicros_ - *first_) / speed_)));
                playedAny_ = false;
                reader_->rewind();
                continue;
            }
        }
        const RecordedChange& change = batch_[at_++];
        if (!first_) first_ = change.micros;
        lastMicros_ = std::max(lastMicros_, change.micros);
        const auto line = lineOf(change);
        if (!line) continue;
        playedAny_ = true;
        const double since =
            static_cast<double>(std::max<std::int64_t>(0, change.micros - *first_));
        return std::optional<ReplayStep>(ReplayStep{
            offset_ +
                std::chrono::microseconds(static_cast<std::int64_t>(std::llround(since / speed_))),
            *line});
    }
}

}  // namespace plcmodbus::history
