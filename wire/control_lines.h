// The control lines that set the simulated PLC's memory while it serves (ADDRESS=VALUE),
// read from standard input, with the rule of a tag list's line that a --load file follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "convert/result.h"
#include "wire/plc_memory.h"
#include "wire/server_settings.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

// Reads the control lines of a descriptor as they come, whole lines only, each at most
// kLongestControlLine bytes: the rest of a longer line is skipped up to its end, and the
// line is reported instead of applied.
class ControlLines {
public:
    static constexpr std::size_t kLongestControlLine = 64 * 1024;

    explicit ControlLines(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    // Reads what is there and calls apply(line) for every whole line, tooLong(number) for
    // every line that was longer; at the end, the unterminated rest, and reads no more.
    template <typename Apply, typename TooLong>
    void read(Apply apply, TooLong tooLong) {
        char chunk[4096];
        const long n = ReadSome(fd_, chunk, sizeof chunk);
        if (n < 0 && Interrupted(LastError())) return;
        if (n <= 0) {
            if (skipping_)
                tooLong(number_ + 1);
            else if (!pending_.empty())
                apply(std::string_view(pending_));
            fd_ = -1;
            return;
        }
        for (std::string_view rest(chunk, static_cast<std::size_t>(n)); !rest.empty();) {
            const auto end = rest.find('\n');
            const std::string_view piece = rest.substr(0, end);
            if (!skipping_) pending_.append(piece);
            if (pending_.size() > kLongestControlLine) {
                skipping_ = true;
                pending_.clear();
            }
            if (end == std::string_view::npos) break;
            ++number_;
            if (skipping_)
                tooLong(number_);
            else
                apply(std::string_view(pending_));
            pending_.clear();
            skipping_ = false;
            rest.remove_prefix(end + 1);
        }
    }

private:
    int fd_;
    std::string pending_;
    bool skipping_ = false;
    std::size_t number_ = 0;
};

// Applies one control line; empty, or why it changed nothing.
Result<void> ApplyControlLine(std::string_view line, const ServerSettings& settings,
                              PlcMemory& memory);

}  // namespace plcmodbus::wire
