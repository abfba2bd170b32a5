// The stop signals on POSIX: blocked, and read from a signalfd.
#include <sys/signalfd.h>
#include <unistd.h>

#include "cli/stop_signals.h"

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

}  // namespace plcmodbus::cli
