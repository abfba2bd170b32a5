// The program's own help, written from the command table: the usage lines, the list of
// commands and the examples, around the conversion's texts.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "cli/commands.h"

namespace plcmodbus::cli {

// "Usage: plc2modbus ..." and "  or:  plc2modbus ..." for the conversion and each command.
std::string UsageLines();
// What plc2modbus --help writes.
std::string MainHelp();
// "Examples:" and each example's line, with what it does beside or below it.
std::string ExampleLines(std::span<const Example> examples);
// Words wrapped to the width of the help, the lines after the first indented by `indent`;
// the first starts at column `first`.
std::string Wrapped(std::string_view text, std::size_t first, std::size_t indent);

}  // namespace plcmodbus::cli
