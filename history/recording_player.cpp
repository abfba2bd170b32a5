#include "history/recording_player.h"

#include <algorithm>
#include <cmath>

namespace plcmodbus::history {

namespace {
constexpr std::size_t kBatch = 4096;
}

RecordingPlayer::RecordingPlayer(std::unique_ptr<RecordingReader> reader, double speed, bool loop)
    : reader_(std::move(reader)), speed_(speed > 0 ? speed : 1), loop_(loop) {}

Result<void> RecordingPlayer::advance(std::chrono::microseconds elapsed) {
    const auto now =
        static_cast<std::int64_t>(std::llround(static_cast<double>(elapsed.count()) * speed_));
    while (!ended_) {
        if (at_ == batch_.size()) {
            auto next = reader_->next(kBatch);
            if (!next) return Failure{next.error()};
            batch_ = std::move(*next);
            at_ = 0;
            if (batch_.empty()) {
                // The end: once more from the start with loop, a round later.
                if (!loop_ || !first_) {
                    ended_ = true;
                    return {};
                }
                // The next round begins where this one ended, as serve's replay loops; a
                // recording of one instant repeats each second, not as fast as it can.
                offset_ += std::max<std::int64_t>(lastMicros_ - *first_, 1'000'000);
                reader_->rewind();
                continue;
            }
        }
        const RecordedChange& change = batch_[at_];
        if (!first_) first_ = change.micros;
        if (offset_ + change.micros - *first_ > now) return {};
        lastMicros_ = std::max(lastMicros_, change.micros);
        current_[{change.device, change.tag}] = change;
        ++at_;
    }
    return {};
}

const RecordedChange* RecordingPlayer::current(const std::string& device,
                                               const std::string& tag) const {
    const auto found = current_.find({device, tag});
    return found == current_.end() ? nullptr : &found->second;
}

}  // namespace plcmodbus::history
