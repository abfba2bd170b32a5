// The streams a command reads and writes, and the exit statuses all commands share.
#pragma once

#include <istream>
#include <ostream>

namespace plcmodbus::cli {

struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    // The descriptors behind the streams, where there are any (-1 where not): serve logs to
    // errFd without ever waiting for its reader, and watch notices when outFd's reader left.
    int outFd = -1;
    int errFd = -1;
};

// True when `fd` is a pipe or socket whose reader has gone.
bool ReaderGone(int fd);
// True when `fd` is a terminal, where a person reads progress as it comes.
bool IsTerminal(int fd);

// The exit statuses of every command.
enum ExitStatus {
    kSuccess = 0,     // every item converted, every row good; (check) no finding
    kSomeFailed = 1,  // some item or row failed (its row is written all the same); a finding
    kUsageError = 2,
    kWriteError = 3,
    kUnreachable = 4,    // the device, the port, the line or the source not reached or opened
    kInternalError = 5,  // what the system should always give was refused (a pipe, the signals)
};

// The exit status of a command once its rows are written: kWriteError, after a message,
// when the output could not be written; `status` otherwise.
int StatusAfterWriting(const Io& io, int status);

}  // namespace plcmodbus::cli
