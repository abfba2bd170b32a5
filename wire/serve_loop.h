// What every server loop waits on besides its own descriptors: the stop signals, the
// control lines and the log; the slots they take in each poll, by name.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include "wire/control_lines.h"
#include "wire/plc_memory.h"
#include "wire/request_log.h"
#include "wire/server_settings.h"
#include "wire/sockets.h"
#include "wire/stop_source.h"

namespace plcmodbus::wire {

// The slots of a server's poll: the shared ones, then the server's own (its listener or
// its line), then its clients.
enum PollSlot : std::size_t { kStopSlot, kControlSlot, kLogSlot, kOwnSlot, kFirstClientSlot };

struct Waiter {
    const StopSource& stop;
    ControlLines& control;
    RequestLog& log;
    const ServerSettings& settings;
    PlcMemory& memory;

    // The shared slots and `own` (-1: left out this time).
    std::vector<PollItem> fds(int own) const {
        return {{stop.fd(), kReadable},
                {control.fd(), kReadable},
                {log.waitingFd(), kWritable},
                {own, kReadable}};
    }
    // After poll: false when a stop came.
    bool handle(const std::vector<PollItem>& fds) {
        if (fds[kStopSlot].revents) {
            stop.take();
            return false;
        }
        if (fds[kControlSlot].revents) {
            control.read(
                [&](std::string_view line) {
                    if (const Result<void> applied = ApplyControlLine(line, settings, memory);
                        !applied)
                        log.line("plc2modbus: not applied: '" + std::string(line) +
                                 "': " + applied.error());
                },
                [&](std::size_t number) {
                    log.line("plc2modbus: not applied: line " + std::to_string(number) +
                             " of standard input is longer than " +
                             std::to_string(ControlLines::kLongestControlLine) + " bytes");
                });
        }
        if (fds[kLogSlot].revents) log.writeSome();
        return true;
    }
    // When the timed source (a replay) is next due; never without one.
    std::chrono::steady_clock::time_point due() const {
        return settings.timed ? settings.timed->due()
                              : std::chrono::steady_clock::time_point::max();
    }
    // Runs the timed source when it is due.
    void runDue() {
        if (settings.timed && settings.timed->due() <= std::chrono::steady_clock::now())
            settings.timed->run(settings, memory, log);
    }
    void trace(bool sent, protocol::FrameFormat format, std::span<const std::uint8_t> bytes) const {
        if (settings.trace) settings.trace(FrameEvent{sent, format, bytes});
    }
};

inline int MillisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        when - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 60'000));
}

}  // namespace plcmodbus::wire
