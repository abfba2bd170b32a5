// The command-line program: its commands and options, and the dispatch to them.
#pragma once

#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

#include "cli/io.h"

namespace plcmodbus::cli {

// args: the command-line arguments after the program name. Reads items from `in` when
// none are given; writes rows to `out` and messages to `err`. Returns an ExitStatus.
int RunPlc2Modbus(const std::vector<std::string_view>& args, std::istream& in, std::ostream& out,
                  std::ostream& err);

}  // namespace plcmodbus::cli
