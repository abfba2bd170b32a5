// The command-line program: its commands and options, and the dispatch to them.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/io.h"

namespace plcmodbus::cli {

// args: the command-line arguments after the program name. Reads items from `in` when
// none are given; writes rows to `out` and messages to `err`, whose descriptors, when they
// have any, are outFd and errFd. Returns an ExitStatus.
int RunPlc2Modbus(const std::vector<std::string_view>& args, std::istream& in, std::ostream& out,
                  std::ostream& err, int outFd = -1, int errFd = -1);

// What plc2modbus COMMAND --help writes, and its footer alone (what follows the options).
struct CommandHelpText {
    std::string help, footer;
};
CommandHelpText CommandHelp(std::string_view command);

}  // namespace plcmodbus::cli
