// The server's log: lines queued in memory and written only when the descriptor can take
// them, so that a reader that stops reading, or has gone, never stalls the server. When
// more than a bounded amount waits, lines are dropped, counted, and the count is logged as
// soon as the reader catches up.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace plcmodbus::wire {

class RequestLog {
public:
    static constexpr std::size_t kMostQueued = 1 << 20;

    // fd >= 0: queued for fd; otherwise written to `stream` at once (tests, one-shot use,
    // and Windows, where only sockets can be waited on).
    RequestLog(std::ostream& stream, int fd);

    // One line, without its line end.
    void line(std::string_view text);
    // The descriptor to wait on for writing, or -1 when nothing waits.
    int waitingFd() const;
    // Writes what fd takes now without blocking; call when waitingFd() is writable.
    void writeSome();
    // Writes what is left, waiting at most `atMost` for the reader.
    void finish(std::chrono::milliseconds atMost);
    std::size_t dropped() const { return droppedTotal_; }

private:
    void noteDropped();

    std::ostream& stream_;
    int fd_;
    std::string queue_;
    std::size_t dropped_ = 0;       // since the last note
    std::size_t droppedTotal_ = 0;  // over the whole run
    bool gone_ = false;             // the reader closed its end
};

}  // namespace plcmodbus::wire
