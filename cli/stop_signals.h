// SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break and the closing of the
// console) held back while a long-running command (serve, watch) works, and taken only
// where it waits, so that a stop never cuts a request or a reply short and the last rows,
// and serve's dump, are always written. Hold it until that last writing is done: the
// signals stay blocked as long as it lives.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>

#include "wire/stop_source.h"

namespace plcmodbus::cli {

class StopSignals : public wire::StopSource {
public:
    StopSignals();
    ~StopSignals();  // restores the signal mask; no stop signal is left pending
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the signals could not be routed to a descriptor: then nothing could stop
    // the command, which must not start.
    bool ok() const { return fd_ >= 0; }
    // Readable when a stop signal has come; take() it then.
    int fd() const override { return fd_; }
    void take() const override;
    // True when a stop signal has come and not been taken.
    bool pending() const;
    // Waits up to `pause`; true when a stop signal came instead.
    bool wait(std::chrono::milliseconds pause) const;

private:
#ifdef _WIN32
    int writeFd_ = -1;  // the console's control handler writes a byte to it
#else
    sigset_t set_, previous_;
#endif
    int fd_ = -1;
};

}  // namespace plcmodbus::cli
