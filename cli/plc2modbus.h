// The command-line program: argument handling and the loop over items.
#pragma once

#include <istream>
#include <ostream>
#include <string_view>
#include <vector>

namespace plcmodbus::cli {

enum ExitStatus { kAllConverted = 0, kSomeNotConverted = 1, kUsageError = 2, kWriteError = 3 };

// args: the command-line arguments after the program name. Reads items from `in` when
// none are given; writes rows to `out` and messages to `err`.
int RunPlc2Modbus(const std::vector<std::string_view>& args, std::istream& in, std::ostream& out,
                  std::ostream& err);

}  // namespace plcmodbus::cli
