#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "cli/plc2modbus.h"

int main(int argc, char* argv[]) {
    // Unsynchronised, untied streams buffer their output instead of flushing it before
    // every line read, which a long tag list needs.
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return plcmodbus::cli::RunPlc2Modbus(args, std::cin, std::cout, std::cerr, STDOUT_FILENO,
                                         STDERR_FILENO);
}
