// The mapping itself: PLC addresses to Modbus addresses (the default command) and, with
// --reverse, Modbus items back to PLC addresses.
#pragma once

#include <string>
#include <vector>

#include "cli/io.h"
#include "report/row_writer.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct MapOptions {
    report::OutputFormat format = report::OutputFormat::Tsv;
    bool reverse = false;
    std::vector<std::string> inputs;  // --input files, "-" for standard input
    std::vector<std::string> items;
};

// Binds the mapping's options and items to `app` itself, which has no subcommand for it.
void AddMapOptions(CLI::App& app, MapOptions& options);

int RunMap(const MapOptions& options, const Io& io);

}  // namespace plcmodbus::cli
