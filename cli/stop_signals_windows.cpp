// The stop signals on Windows: the console's Ctrl+C, Ctrl+Break and close events, each a
// byte through a socket pair, since only sockets can be waited on beside the device.
#include <windows.h>

#include <atomic>

#include "cli/stop_signals.h"
#include "wire/sockets.h"

namespace plcmodbus::cli {

namespace {

// The console calls its handler on a thread of its own, with no argument: the one
// descriptor it writes to is the process's, while a StopSignals lives.
std::atomic<int> handlerFd{-1};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    const int fd = handlerFd.load();
    if (fd < 0) return FALSE;
    const char stop = 's';
    wire::SendSome(fd, &stop, 1);
    // A closing console ends the process once this returns: give the command the moment
    // it needs to write its last rows and its dump.
    if (event == CTRL_CLOSE_EVENT) Sleep(2000);
    return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
    const auto pair = wire::ConnectedPair();
    if (!pair) return;
    fd_ = pair->first;
    writeFd_ = pair->second;
    handlerFd.store(writeFd_);
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        handlerFd.store(-1);
        wire::CloseDescriptor(fd_);
        wire::CloseDescriptor(writeFd_);
        fd_ = writeFd_ = -1;
    }
}

StopSignals::~StopSignals() {
    if (fd_ < 0) return;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    handlerFd.store(-1);
    wire::CloseDescriptor(fd_);
    wire::CloseDescriptor(writeFd_);
}

}  // namespace plcmodbus::cli
