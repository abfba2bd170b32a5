#include "cli/commands.h"

#include <memory>

#include "cli/bridge_command.h"
#include "cli/check_command.h"
#include "cli/export_command.h"
#include "cli/gateway_command.h"
#include "cli/identify_command.h"
#include "cli/import_command.h"
#include "cli/live_commands.h"
#include "cli/scan_command.h"
#include "cli/serve_command.h"
#include "cli/sniff_command.h"
#include "cli/view_command.h"

namespace plcmodbus::cli {

namespace {

// The options live as long as what runs the command, which shares them.
template <typename Options, void (*Bind)(CLI::App&, Options&),
          int (*Run)(const Options&, const Io&)>
CommandRun Bound(CLI::App& command) {
    auto options = std::make_shared<Options>();
    Bind(command, *options);
    return [options](const Io& io) { return Run(*options, io); };
}

// Every example is run by the tests, against a simulated PLC where it names a device.
constexpr Example kReadExamples[] = {
    {"plc2modbus read 10.0.0.5 %QW0 %MW10:f32 %QX1.7", "read three variables from a device"},
    {"plc2modbus read --format json -i tags.txt 10.0.0.5", "read a tag list, as JSON"},
};
constexpr Example kWriteExamples[] = {
    {"plc2modbus write 10.0.0.5 %QW0=1234 %QX1.7=1", "write two, both checked first"},
    {"plc2modbus write 10.0.0.5 %MW10:REAL=21.5", "write a REAL into %MW10 and %MW12"},
};
constexpr Example kWatchExamples[] = {
    {"plc2modbus watch --interval 500 --samples 10 -i tags.txt 10.0.0.5",
     "poll a tag list ten times"},
};
constexpr Example kIdentifyExamples[] = {
    {"plc2modbus identify 10.0.0.5", "the vendor, product and revision of a device"},
    {"plc2modbus identify --level extended --format json rtu+tcp://10.0.0.5:4001",
     "every object, over a serial device server"},
};
constexpr Example kScanExamples[] = {
    {"plc2modbus scan --format csv 10.0.0.5", "units 1 and 255 of a device, or of a gateway"},
    {"plc2modbus scan --units 1 10.0.0.1-10.0.0.8:502", "the devices among eight hosts"},
    {"plc2modbus scan --units 1 --registers 10.0.0.5 > found.txt",
     "every entity that answers, as a tag list for check and export"},
};
constexpr Example kSniffExamples[] = {
    {"plc2modbus sniff --pcap plant.pcap --tags tags.txt",
     "the transactions of a capture in PLC terms, with the tag list's names and findings"},
    {"plc2modbus sniff --rtu /dev/ttyUSB1 --baud 19200 --parity even",
     "what master and devices say on a serial line, through a tap on it"},
};
constexpr Example kViewExamples[] = {
    {"plc2modbus view 10.0.0.5 -i tags.txt", "show a PLC live by its tags' names, in a browser"},
    {"plc2modbus view --bridge hall.toml --allow-write", "show every device of a plant, and write"},
};

constexpr Example kBridgeExamples[] = {
    {"plc2modbus bridge --print hall.toml", "try a bridge's file out, without a broker"},
    {"plc2modbus bridge hall.toml", "publish every variable of its PLCs to its broker"},
};
constexpr Example kGatewayExamples[] = {
    {"plc2modbus gateway --listen 127.0.0.1:1502 --read-only rtu+tcp://10.0.0.5:4001",
     "many masters onto one device behind a serial device server, reading only"},
};
constexpr Example kServeExamples[] = {
    {"plc2modbus serve --listen 127.0.0.1:1502 --set %QW0=1234 --set %MW10:f32=1.5",
     "a PLC on port 1502 with two values set"},
};
constexpr Example kCheckExamples[] = {
    {"plc2modbus check tags.txt", "the mistakes in a tag list"},
    {"plc2modbus check --svg map.svg -f csv tags.txt", "the findings as CSV, and the map"},
};
constexpr Example kImportExamples[] = {
    {"plc2modbus import program.st > tags.txt", "the tag list of a Structured Text program"},
    {"plc2modbus import --check plant.xml", "check what a PLCopen XML project declares"},
    {"plc2modbus import --columns name=Symbol,address=Address sheet.csv",
     "the tags of a spreadsheet's columns Symbol and Address"},
};
constexpr Example kExportExamples[] = {
    {"plc2modbus export --to node-red --target 10.0.0.5 tags.txt > flow.json",
     "a Node-RED flow that reads the tags"},
    {"plc2modbus export --to telegraf --target 10.0.0.5 -i tags.txt > modbus.conf",
     "a Telegraf input for them"},
};

constexpr Command kCommands[] = {
    {"read", "read [OPTIONS] TARGET [ADDRESS[:TYPE]...]",
     "read the addresses from a Modbus TCP or RTU device", "", kReadExamples,
     Bound<ReadOptions, BindRead, RunRead>},
    {"write", "write [OPTIONS] TARGET [ADDRESS[:TYPE]=VALUE...]",
     "write values to the addresses on a device, all checked first",
     "Every item is checked before anything is sent; when one is bad, nothing is written.",
     kWriteExamples, Bound<WriteOptions, BindWrite, RunWrite>},
    {"watch", "watch [OPTIONS] TARGET [ADDRESS[:TYPE]...]",
     "poll the addresses and write a row whenever a value changes",
     "A device not reached, at the start or later, is tried again (after 0.25 s, doubling to "
     "5 s), said once on standard error and once more when it answers. SIGINT, SIGTERM or "
     "SIGHUP ends it at once, even in the middle of a poll: status 0, or 4 when the device "
     "never answered; read is for a single try.",
     kWatchExamples, Bound<WatchOptions, BindWatch, RunWatch>},
    {"identify", "identify [OPTIONS] TARGET",
     "ask a device who it is: read device identification (43/14) and report server id (17)",
     "Rows: object, name and value. Private objects (0x80 and up) are text where printable, "
     "hex otherwise. An object sent again keeps its first value; the repetition is said. "
     "A run indicator other than 0x00 or 0xFF is unknown, and what follows the id is the "
     "device's data. Exit status: 0 something identified, 1 the device refuses both "
     "functions or its answers are faulty (an object repeated, a stream that does not move "
     "on), 2 usage error, 3 output not written, 4 the device could not be reached.",
     kIdentifyExamples, Bound<IdentifyOptions, BindIdentify, RunIdentify>},
    {"scan", "scan [OPTIONS] TARGET",
     "find the units that answer on a line or the devices of a range of hosts",
     "Each unit is asked once (read device identification); any answer of its own, an exception "
     "included, means a device is there, except exceptions 10 and 11 (a gateway with nothing "
     "behind it). Rows: [host,] unit, rtt_ms, vendor, product, revision and the PLC areas that "
     "answer at their first address; units that did not answer only with --all. When none "
     "answers, standard error says what was tried and where to look; on a terminal, a long "
     "scan says how far it got every 2 s. Exit status: 0 "
     "a device was found, 1 none, 2 usage error, 3 output not written, 4 the target could not "
     "be opened.",
     kScanExamples, Bound<ScanOptions, BindScan, RunScan>},
    {"sniff", "sniff [OPTIONS] --pcap FILE | --interface IF | --rtu DEVICE",
     "list the Modbus transactions of a capture, an interface or a serial line in PLC terms",
     "Each TCP stream is put back in order; a UDP datagram is one MBAP frame, its client's "
     "and server's (udp://HOST:PORT) paired as a connection's, and a request sent again under "
     "its id before an answer came is \"no answer; sent again\"; on a serial line frames are "
     "cut at the silence "
     "and by their length, and checked by CRC or LRC. An answer belongs to the first waiting "
     "request of its connection with its transaction id and unit (RTU over TCP: its unit and "
     "function), however late; one that comes after --timeout is marked \"a late answer\". A "
     "request is written without an answer only when it cannot be answered any more: an "
     "answer to a later request of its transaction took its place, the connection closed, or "
     "the capture ended; live, also after --max-wait. From a file the rows come in the order "
     "of their requests; live, each as its transaction ends. After bytes that are no frame, "
     "a header counts only once the frame after it or its answer confirms it; what was skipped "
     "is reported as \"N bytes not Modbus\". Reassembly holds at most --max-memory; past it, "
     "the held bytes of the connections heard from longest ago are given up, and said so. "
     "Rows: time (of the request's first packet), client, server, unit, "
     "function, number, address, value, error (the exception, no answer, or why bytes are no "
     "frame), latency_ms and, with --tags, the findings: no-tag (no variable there), cuts-tag "
     "(part of a wide variable), count-mismatch (more than the variable takes), write-to-input "
     "(a write where the list has an input), repeated-exception (three in a row). At the end "
     "(the end of the file, or "
     "SIGINT, SIGTERM or SIGHUP) standard error gets the counts, the latency of each unit and "
     "the use of each variable. --pcap and --interface are for Linux only; capturing on an "
     "interface needs root or CAP_NET_RAW. Exit status: 0 done, 1 the capture broke off "
     "before its end, 2 usage error, 3 output not written, 4 the source could not be opened, "
     "5 internal error (the stop signals could not be routed).",
     kSniffExamples, Bound<SniffOptions, BindSniff, RunSniff>},
    {"serve", "serve [OPTIONS]", "simulate the PLC: a Modbus server that holds its memory",
     "It serves Modbus TCP or RTU and logs every request in PLC addresses.", kServeExamples,
     Bound<ServeOptions, BindServe, RunServe>},
    {"gateway", "gateway [OPTIONS] TARGET",
     "pass the requests of many masters on to one device, one at a time, logged in PLC terms",
     "It listens as serve does. A device that was reached and did not answer within "
     "--timeout, or broke off mid-answer, gets its client exception 11; one that cannot be "
     "reached exception 10, every request waiting for it from one attempt to connect; a "
     "malformed request never reaches the device. To a Modbus TCP device the requests go "
     "side by side, at most --in-flight at once (64), each under a transaction id of the "
     "gateway's own; to any other line one at a time. A master has at most 256 requests "
     "waiting; one more is answered with exception 6 (server busy) at once, and what a "
     "master that left had asked and was not sent yet is dropped and logged. Unit 0 bound "
     "for a serial line is a broadcast nobody answers: it gets exception 10 and is not sent, "
     "unless --broadcast sends a write (5, 6, 15, 16, 22) once and gives the master its echo "
     "after 100 ms, logged as unconfirmed; to a Modbus TCP device unit 0 passes unchanged. "
     "Every write is logged with its master, --quiet or not. SIGINT, SIGTERM or SIGHUP ends "
     "it (status 0).",
     kGatewayExamples, Bound<GatewayOptions, BindGateway, RunGateway>},
    {"bridge", "bridge [--print] [--check] FILE",
     "poll many PLCs and publish every variable by name to an MQTT broker",
     "Each variable is published retained as TOPIC/DEVICE/NAME when it changes and every "
     "heartbeat; TOPIC/DEVICE/status and TOPIC/status say online or offline; a value sent to "
     "TOPIC/DEVICE/NAME/set is written with the checks of write, and its result goes to "
     ".../set/result. Each device is polled on its own schedule; one that does not answer "
     "delays no other. A file that is wrong is refused with its line before anything "
     "connects (status 2). SIGINT, SIGTERM or SIGHUP ends it "
     "(status 0). Linux only.",
     kBridgeExamples, Bound<BridgeOptions, BindBridge, RunBridge>},
    {"view", "view [OPTIONS] [TARGET [ITEM...]]",
     "show a plant live in a browser by its PLC names: a table of tags, a trend, writes",
     "It serves a page on this machine (127.0.0.1 unless --listen says otherwise) and prints "
     "the address to open, which carries the view's token. The values come from TARGET with "
     "its items or tag lists (as watch polls them), or from every device of a bridge's file. "
     "Linux only.",
     kViewExamples, Bound<ViewOptions, BindView, RunView>},
    {"check", "check [--format FORMAT] [--svg FILE] [FILE...]",
     "find the mistakes of a tag list (overlaps, areas, half registers) and draw its map", "",
     kCheckExamples, Bound<CheckOptions, BindCheck, RunCheck>},
    {"import", "import [--from st|plcopen|csv] [--check] [FILE...]",
     "read a PLC program's declarations (Structured Text, PLCopen XML) or a spreadsheet "
     "export as a typed tag list",
     "", kImportExamples, Bound<ImportOptions, BindImport, RunImport>},
    {"export", "export --to FORMAT [OPTIONS] [FILE...]",
     "write a Modbus client's configuration (node-red, telegraf, home-assistant, csv) from a "
     "tag list",
     "", kExportExamples, Bound<ExportOptions, BindExport, RunExport>},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

}  // namespace plcmodbus::cli
