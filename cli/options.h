// Options that several commands share, bound to a CLI11 app the same way everywhere.
#pragma once

#include "cli/row_writer.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

// -f, --format tsv|csv|json
void AddFormatOption(CLI::App& app, OutputFormat& format);

}  // namespace plcmodbus::cli
