#include <CLI/CLI.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "cli/control_input.h"
#include "cli/live_options.h"
#include "cli/options.h"
#include "cli/serve_command.h"
#include "cli/stop_signals.h"
#include "report/tag_list.h"

namespace plcmodbus::cli {

using report::TagLine;
using report::TagListReader;
using report::TooLongText;

namespace {

const char* const kServeFooter = R"(
The memory is the PLC's: coils and holding registers from 2049 (outputs to 16384,
memory from 16385) to 65536, discrete inputs and input registers from 1 to 65536,
all 0 at start. A request outside it gets exception 2, a function the PLC does not
serve exception 1.

Values are set by PLC address, ADDRESS=VALUE with the types of write (%QW0=1234,
%MW10:f32=1.5, %IX0.3=1): with --set, from a --load file, and while it runs from
standard input; a file and standard input take a line each, as a tag list does (a
tab ends the item, # starts a comment line).

Modbus has no authentication: any client that reaches the port may write. It listens
on loopback unless --listen names another address.

SIGINT, SIGTERM or SIGHUP ends it (status 0), after --dump has written the memory.
The log never holds it up: when its reader does not keep up, lines are dropped and
counted.)";

// Writes the memory's lines to a new file beside `name`, then puts it in its place, so
// that a dump cut short never replaces a good one.
bool Dump(const std::string& name, const wire::PlcMemory& memory) {
    const std::string temporary = name + ".partial";
    {
        std::ofstream dump(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string& line : memory.nonZero()) dump << line << '\n';
        if (!dump.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), name.c_str()) == 0;
}

// Applies the ADDRESS=VALUE lines of a --load file; false after a message on err.
bool Load(const std::string& name, const wire::ServerSettings& settings, wire::PlcMemory& memory,
          std::ostream& err) {
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        err << "plc2modbus: cannot read '" << name << "'\n";
        return false;
    }
    TagListReader reader(file);
    TagLine line;
    while (reader.next(line)) {
        const Result<void> applied = line.tooLong
                                         ? Result<void>(Failure{TooLongText(line.number)})
                                         : wire::ApplyControlLine(line.item, settings, memory);
        if (!applied) {
            err << "plc2modbus: " << name << ", line " << line.number << ": " << applied.error()
                << '\n';
            return false;
        }
    }
    return true;
}

}  // namespace

void BindServe(CLI::App& command, ServeOptions& options) {
    command
        .add_option("--listen", options.listen,
                    "HOST:PORT to listen on (default 127.0.0.1:502; port 0 picks a free one)")
        ->type_name("HOST:PORT");
    command.add_option("--rtu", options.rtu, "serve Modbus RTU on this serial device instead")
        ->type_name("DEVICE");
    AddSerialOptions(command, options.serial);
    command.add_option("--unit", options.unit, "answer only this unit id (default: any; RTU 1)")
        ->check(CLI::Range(0, 255).description(""))
        ->type_name("N");
    command.add_option("--set", options.sets, "set ADDRESS=VALUE at start (repeatable)")
        ->allow_extra_args(false)
        ->type_name("ADDRESS=VALUE");
    command.add_option("--load", options.load, "set the ADDRESS=VALUE lines of FILE at start")
        ->type_name("FILE");
    command
        .add_option("--dump", options.dump,
                    "at the end, write the memory that is not 0 to FILE, one ADDRESS=VALUE a line")
        ->type_name("FILE");
    command
        .add_option("--idle-timeout", options.idleSeconds,
                    "close a client silent for S seconds (default 60)")
        ->check(CLI::Range(1, 86'400).description(""))
        ->type_name("S");
    command
        .add_option("--max-clients", options.maxClients,
                    "clients served at once; one more is refused (default 32)")
        ->check(CLI::Range(1, 1000).description(""))
        ->type_name("N");
    AddTypeOptions(command, options.type, options.order);
    command.add_flag("-q,--quiet", options.quiet, "no line per request");
    command.footer(kServeFooter);
}

int RunServe(const ServeOptions& options, const Io& io) {
    wire::ServerSettings settings;
    if (const auto target = protocol::ParseTarget(options.listen, {});
        target && std::holds_alternative<protocol::TcpTarget>(*target)) {
        settings.listen = std::get<protocol::TcpTarget>(*target);
    } else {
        io.err << "plc2modbus: '" << options.listen << "' is not HOST:PORT\n";
        return kUsageError;
    }
    if (!options.rtu.empty()) {
        settings.rtu = options.serial;
        settings.rtu->device = options.rtu;
    }
    settings.unit = options.unit;
    settings.idleTimeout = std::chrono::seconds(options.idleSeconds);
    settings.maxClients = static_cast<std::size_t>(options.maxClients);
    settings.quiet = options.quiet;
    settings.type = options.type;
    settings.order = options.order;

    wire::PlcMemory memory;
    if (!options.load.empty() && !Load(options.load, settings, memory, io.err)) return kUsageError;
    for (const std::string& set : options.sets) {
        if (const Result<void> applied = wire::ApplyControlLine(set, settings, memory); !applied) {
            io.err << "plc2modbus: --set " << set << ": " << applied.error() << '\n';
            return kUsageError;
        }
    }
#ifndef _WIN32
    // A log reader that has gone must not end the server before its dump.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Held until the dump is written, so that a second stop cannot cut it short.
    const StopSignals stop;
    if (!stop.ok()) {
        io.err << "plc2modbus: cannot take the stop signals; not serving\n";
        return kUsageError;
    }
#ifdef _WIN32
    // Only sockets are waited on there: the log is written as it comes, and standard
    // input reaches the server through a socket that a thread of its own feeds.
    wire::RequestLog log(io.err, -1);
    const int controlFd = ControlInputSocket(options.controlFd);
#else
    wire::RequestLog log(io.err, io.errFd);
    const int controlFd = options.controlFd;
#endif
    const int status = wire::Serve(settings, memory, log, controlFd, stop);
    if (status != 0) {
        log.finish(std::chrono::seconds(1));
        return kUnreachable;
    }
    const bool dumped = options.dump.empty() || Dump(options.dump, memory);
    if (!dumped) log.line("plc2modbus: cannot write '" + options.dump + "'");
    log.finish(std::chrono::seconds(1));
    return dumped ? kSuccess : kWriteError;
}

}  // namespace plcmodbus::cli
