#include "wire/request_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "convert/text_rules.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

// A pipe that polls writable takes this much without blocking.
constexpr std::size_t kMostPerWrite = 4096;

}  // namespace

RequestLog::RequestLog(std::ostream& stream, int fd) : stream_(stream), fd_(fd) {}

void RequestLog::line(std::string_view raw) {
    // A log is read on a terminal: what a client or a control line sent is shown, never
    // acted on.
    const std::string text = text::ControlsEscaped(raw);
    if (fd_ < 0) {
        stream_ << text << '\n' << std::flush;
        return;
    }
    if (gone_) return;
    if (queue_.size() + text.size() + 1 > kMostQueued) {
        ++dropped_;
        ++droppedTotal_;
        return;
    }
    queue_.append(text);
    queue_.push_back('\n');
}

int RequestLog::waitingFd() const { return fd_ >= 0 && !gone_ && !queue_.empty() ? fd_ : -1; }

void RequestLog::noteDropped() {
    if (dropped_ == 0) return;
    queue_ += "plc2modbus: " + std::to_string(dropped_) +
              " log lines dropped: the log was not read fast enough\n";
    dropped_ = 0;
}

void RequestLog::writeSome() {
    if (waitingFd() < 0) return;
    const long n =
        ::write(fd_, queue_.data(), static_cast<unsigned>(std::min(queue_.size(), kMostPerWrite)));
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        gone_ = true;  // EPIPE and the like: nobody reads any more
        queue_.clear();
        return;
    }
    queue_.erase(0, static_cast<std::size_t>(n));
    if (queue_.empty()) noteDropped();
}

void RequestLog::finish(std::chrono::milliseconds atMost) {
    if (fd_ < 0) return;
    noteDropped();
    const auto deadline = std::chrono::steady_clock::now() + atMost;
    while (waitingFd() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        PollItem out{fd_, kWritable};
        if (PollItems(&out, 1, static_cast<int>(left.count())) <= 0) continue;
        writeSome();
    }
}

}  // namespace plcmodbus::wire
