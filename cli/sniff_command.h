// sniff: the Modbus traffic of a capture, an interface or a serial line, one row per
// transaction in PLC terms, with the findings of a tag list and a summary at the end.
#pragma once

#include <optional>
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
    int timeoutMs = 1000;          // an answer later than this is late
    std::optional<int> maxWaitMs;  // live: the longest a request waits for its answer
    std::size_t maxMemoryMb = 64;  // what reassembly holds at most
    std::string framing;           // rtu, ascii (a line) or mbap, rtu (a capture); empty: default
    std::vector<std::string> tags;
    protocol::LineSettings line;
    report::OutputFormat format = report::OutputFormat::Tsv;
};

void BindSniff(CLI::App& command, SniffOptions& options);
int RunSniff(const SniffOptions& options, const Io& io);

}  // namespace plcmodbus::cli
