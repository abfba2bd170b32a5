// identify: who a device is, by Read Device Identification (43/14) and Report Server ID (17).
#pragma once

#include <string>

#include "cli/io.h"
#include "cli/line_options.h"
#include "protocol/identification.h"
#include "report/record_writer.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct IdentifyOptions {
    std::string target;
    int unit = 1;
    protocol::IdentificationLevel level = protocol::IdentificationLevel::Regular;
    LineOptions line;
    report::OutputFormat format = report::OutputFormat::Tsv;
};

void BindIdentify(CLI::App& command, IdentifyOptions& options);
int RunIdentify(const IdentifyOptions& options, const Io& io);

}  // namespace plcmodbus::cli
