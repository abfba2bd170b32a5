#include "cli/io.h"

#include <poll.h>

namespace plcmodbus::cli {

bool ReaderGone(int fd) {
    if (fd < 0) return false;
    pollfd out{fd, 0, 0};  // POLLERR and POLLHUP come unasked
    return poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

int StatusAfterWriting(const Io& io, int status) {
    if (io.out) return status;
    io.err << "plc2modbus: the output could not be written\n";
    return kWriteError;
}

}  // namespace plcmodbus::cli
