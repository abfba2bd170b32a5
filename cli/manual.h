// The manual: the program's help and every command's, as one Markdown document.
#pragma once

#include <ostream>

namespace plcmodbus::cli {

void WriteManual(std::ostream& out);

}  // namespace plcmodbus::cli
