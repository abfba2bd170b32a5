// check: the findings of a tag list, and a map of it.
#pragma once

#include <string>

#include "cli/io.h"
#include "report/record_writer.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct CheckOptions {
    report::OutputFormat format = report::OutputFormat::Tsv;
    std::string svg;
    std::string file;
};

CLI::App* AddCheckCommand(CLI::App& app, CheckOptions& options);
int RunCheck(const CheckOptions& options, const Io& io);

}  // namespace plcmodbus::cli
