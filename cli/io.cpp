#include "cli/io.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "wire/sockets.h"

namespace plcmodbus::cli {

bool ReaderGone(int fd) {
#ifdef _WIN32
    // Standard output is no socket there, and cannot be waited on: a reader that left is
    // found when a write fails.
    (void)fd;
    return false;
#else
    if (fd < 0) return false;
    wire::PollItem out{fd, 0};  // an error or a hang-up comes unasked
    return wire::PollItems(&out, 1, 0) > 0 && (out.revents & wire::kBroken) != 0;
#endif
}

bool IsTerminal(int fd) {
#ifdef _WIN32
    return fd >= 0 && _isatty(fd);
#else
    return fd >= 0 && isatty(fd);
#endif
}

int StatusAfterWriting(const Io& io, int status) {
    if (io.out) return status;
    io.err << "plc2modbus: the output could not be written\n";
    return kWriteError;
}

}  // namespace plcmodbus::cli
