#include "cli/stop_signals.h"

#include <algorithm>

#include "wire/sockets.h"

namespace plcmodbus::cli {

bool StopSignals::pending() const {
    wire::PollItem signal{fd_, wire::kReadable};
    return wire::PollItems(&signal, 1, 0) > 0;
}

void StopSignals::take() const {
    // One signal's record (a signalfd_siginfo is 128 bytes), or the bytes of the stops.
    unsigned char record[128];
    [[maybe_unused]] const long n = wire::ReadSome(fd_, record, sizeof record);
}

bool StopSignals::wait(std::chrono::milliseconds pause) const {
    const auto deadline = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        wire::PollItem signal{fd_, wire::kReadable};
        const int ready =
            wire::PollItems(&signal, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) {
            take();
            return true;
        }
        if (ready == 0 || !wire::Interrupted(wire::LastError())) return false;
    }
}

}  // namespace plcmodbus::cli
