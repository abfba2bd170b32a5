// SIGINT and SIGTERM held back while a long-running command (serve, watch) works, and
// taken only where it waits, so that a stop never cuts a request or a reply short and
// the last rows are always written.
#pragma once

#include <signal.h>

#include <chrono>

namespace plcmodbus::modbus {

class StopSignals {
public:
    StopSignals();
    ~StopSignals();  // restores the signal mask; no stop signal is left pending
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable when a stop signal has come; take() it then.
    int fd() const { return fd_; }
    void take() const;
    // Waits up to `pause`; true when a stop signal came instead.
    bool wait(std::chrono::milliseconds pause) const;

private:
    sigset_t set_, previous_;
    int fd_;
};

}  // namespace plcmodbus::modbus
