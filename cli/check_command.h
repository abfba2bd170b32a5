// check: the findings of a tag list, and a map of it.
#pragma once

#include <string>

#include "cli/io.h"
#include "cli/options.h"
#include "report/record_writer.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct CheckOptions {
    report::OutputFormat format = report::OutputFormat::Tsv;
    std::string svg;
    InputFiles files;
};

void BindCheck(CLI::App& command, CheckOptions& options);
int RunCheck(const CheckOptions& options, const Io& io);

}  // namespace plcmodbus::cli
