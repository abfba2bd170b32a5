// sniff: the Modbus traffic of a capture, an interface or a serial line, one row per
// transaction in PLC terms, with the findings of a tag list and a summary at the end.
#pragma once

#include <string>
#include <vector>

#include "cli/io.h"
#include "protocol/line_settings.h"
#include "protocol/target.h"
#include "report/record_writer.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct SniffOptions {
    std::string pcap;       // a capture file
    std::string interface;  // or an interface, live
    std::string rtu;        // or a serial line's tap
    int port = 502;
    int timeoutMs = 1000;  // a request without an answer for so long has none
    std::vector<std::string> tags;
    protocol::LineSettings line;
    report::OutputFormat format = report::OutputFormat::Tsv;
};

void BindSniff(CLI::App& command, SniffOptions& options);
int RunSniff(const SniffOptions& options, const Io& io);

}  // namespace plcmodbus::cli
