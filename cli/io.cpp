#include "cli/io.h"

namespace plcmodbus::cli {

int StatusAfterWriting(const Io& io, int status) {
    if (io.out) return status;
    io.err << "plc2modbus: the output could not be written\n";
    return kWriteError;
}

}  // namespace plcmodbus::cli
