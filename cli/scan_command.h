// scan: which units answer on a line or which hosts of a range, who they are and which PLC
// areas they serve; with --registers, every entity that answers, as a tag list.
#pragma once

#include <optional>
#include <string>

#include "cli/io.h"
#include "cli/line_options.h"
#include "report/record_writer.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct ScanOptions {
    std::string target;
    std::string units;             // empty: 1-247 on a serial line, 1 and 255 over TCP
    std::optional<int> timeoutMs;  // default: 100 ms on a serial line, 1000 ms over TCP
    bool registers = false;
    std::optional<unsigned> plain;  // --registers as plain items, entities 1 to N of each table
    int parallel = 32;
    bool all = false;
    LineOptions line;
    report::OutputFormat format = report::OutputFormat::Tsv;
};

void BindScan(CLI::App& command, ScanOptions& options);
int RunScan(const ScanOptions& options, const Io& io);

}  // namespace plcmodbus::cli
