#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <iostream>
#include <string_view>
#include <vector>

#include "cli/escaping_buffer.h"
#include "cli/plc2modbus.h"
#include "wire/sockets.h"

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // The same bytes as on Linux: no CR added before each LF, none taken from the input.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    plcmodbus::wire::StartSockets();
    // Unsynchronised, untied streams buffer their output instead of flushing it before
    // every line read, which a long tag list needs.
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Messages go to a terminal or a log: their control characters are written out. So is
    // the output, when a terminal shows it; a file or a pipe takes it as it is.
    std::streambuf* const plainErr = std::cerr.rdbuf();
    std::streambuf* const plainOut = std::cout.rdbuf();
    plcmodbus::cli::EscapingBuffer escapedErr(plainErr), escapedOut(plainOut);
    std::cerr.rdbuf(&escapedErr);
    if (isatty(STDOUT_FILENO)) std::cout.rdbuf(&escapedOut);
    const int status = plcmodbus::cli::RunPlc2Modbus(args, std::cin, std::cout, std::cerr,
                                                     STDOUT_FILENO, STDERR_FILENO);
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(plainOut);
    std::cerr.rdbuf(plainErr);
    return status;
}
