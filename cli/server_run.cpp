#include "cli/server_run.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <variant>

#include "cli/control_input.h"
#include "cli/line_options.h"
#include "cli/stop_signals.h"
#include "protocol/target.h"

namespace plcmodbus::cli {

void AddClientOptions(CLI::App& command, int& idleSeconds, int& maxClients) {
    command
        .add_option("--idle-timeout", idleSeconds,
                    "close a client silent for S seconds (default 60)")
        ->check(CLI::Range(1, 86'400).description(""))
        ->type_name("S");
    command
        .add_option("--max-clients", maxClients,
                    "clients served at once; one more is refused (default 32)")
        ->check(CLI::Range(1, 1000).description(""))
        ->type_name("N");
}

Result<void> ParseListening(const std::string& listen, const std::string& listenUdp,
                            wire::ServerSettings& settings) {
    const auto target = protocol::ParseTarget(listen, {});
    if (!target || !std::holds_alternative<protocol::TcpTarget>(*target))
        return Failure{"'" + listen +
                       "' is not [SCHEME://]HOST:PORT (tcp://, udp://, rtu+tcp://, ascii+tcp://, "
                       "tls://)"};
    settings.listen = std::get<protocol::TcpTarget>(*target);
    if (listenUdp.empty()) return {};
    if (settings.listen.udp)
        return Failure{
            "--listen udp:// serves Modbus/UDP already; --listen-udp is for UDP "
            "beside TCP"};
    const bool schemed = listenUdp.find("://") != std::string::npos;
    const auto udp = protocol::ParseTarget(schemed ? listenUdp : "udp://" + listenUdp, {});
    if (!udp || !std::holds_alternative<protocol::TcpTarget>(*udp) ||
        !std::get<protocol::TcpTarget>(*udp).udp)
        return Failure{"--listen-udp '" + listenUdp + "' is not [udp://]HOST:PORT"};
    settings.listenUdp = std::get<protocol::TcpTarget>(*udp);
    return {};
}

int RunServer(const Io& io, int controlFd, bool trace, wire::ServerSettings& settings,
              const std::function<int(wire::RequestLog&, const wire::StopSource&, int)>& body) {
#ifndef _WIN32
    // A log reader that has gone must not end the server before its last words.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Held until the last writing is done, so that a second stop cannot cut it short.
    const StopSignals stop;
    if (!stop.ok()) {
        io.err << "plc2modbus: internal error: cannot take the stop signals; not serving\n";
        return kInternalError;
    }
#ifdef _WIN32
    // Only sockets are waited on there: the log is written as it comes, and standard
    // input reaches the server through a socket that a thread of its own feeds.
    wire::RequestLog log(io.err, -1);
    const int control = controlFd < 0 ? -1 : ControlInputSocket(controlFd);
#else
    wire::RequestLog log(io.err, io.errFd);
    const int control = controlFd;
#endif
    if (trace) {
        settings.trace = [&log](const wire::FrameEvent& event) {
            log.line(TraceLine(event, !event.sent));  // what comes in is a request
        };
    }
    const int status = body(log, stop, control);
    log.finish(std::chrono::seconds(1));
    return status;
}

}  // namespace plcmodbus::cli
