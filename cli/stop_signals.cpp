#include "cli/stop_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace plcmodbus::cli {

StopSignals::StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC);
    if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

StopSignals::~StopSignals() {
    if (fd_ < 0) return;
    close(fd_);
    // A signal that came after the last wait would end the process once unblocked; the
    // command is ending anyway, so take it here.
    sigset_t waiting;
    sigpending(&waiting);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&waiting, signal)) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            int taken;
            sigwait(&one, &taken);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool StopSignals::pending() const {
    pollfd signal{fd_, POLLIN, 0};
    return poll(&signal, 1, 0) > 0;
}

void StopSignals::take() const {
    signalfd_siginfo info;
    [[maybe_unused]] const ssize_t n = read(fd_, &info, sizeof info);
}

bool StopSignals::wait(std::chrono::milliseconds pause) const {
    const auto deadline = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd signal{fd_, POLLIN, 0};
        const int ready = poll(&signal, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) {
            take();
            return true;
        }
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace plcmodbus::cli
