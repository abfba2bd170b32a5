// The streams a command reads and writes, and the exit statuses all commands share.
#pragma once

#include <istream>
#include <ostream>

namespace plcmodbus::cli {

struct Io {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

enum ExitStatus { kAllConverted = 0, kSomeNotConverted = 1, kUsageError = 2, kWriteError = 3 };

// The exit status of a command once its rows are written: kWriteError, after a message,
// when the output could not be written; `status` otherwise.
int StatusAfterWriting(const Io& io, int status);

}  // namespace plcmodbus::cli
