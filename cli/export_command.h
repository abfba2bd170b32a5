// export: a Modbus client's configuration from a tag list.
#pragma once

#include <string>

#include "cli/io.h"
#include "cli/options.h"
#include "convert/data_type.h"
#include "protocol/line_settings.h"
#include "protocol/target.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct ExportOptions {
    std::string to;  // node-red, telegraf, home-assistant or csv
    std::string target;
    protocol::LineSettings line;
    int unit = 1;
    int intervalMs = 1000;
    unsigned maxGap = 16;
    std::string name = "plc";
    DataType type;
    ByteOrder order = ByteOrder::ABCD;
    InputFiles files;
};

void BindExport(CLI::App& command, ExportOptions& options);
int RunExport(const ExportOptions& options, const Io& io);

}  // namespace plcmodbus::cli
