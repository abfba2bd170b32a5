#include "cli/gateway_command.h"

#include <CLI/CLI.hpp>

#include "cli/live_options.h"
#include "cli/named_tags.h"
#include "cli/server_run.h"
#include "wire/gateway.h"

namespace plcmodbus::cli {

void BindGateway(CLI::App& command, GatewayOptions& options) {
    command.add_option("TARGET", options.target, "the device: a target as read takes it")
        ->required()
        ->type_name("");
    command
        .add_option("--listen", options.listen,
                    "[SCHEME://]HOST:PORT to listen on, as serve does (default 127.0.0.1:502)")
        ->type_name("ADDRESS");
    command
        .add_option("--listen-udp", options.listenUdp,
                    "serve Modbus/UDP on [udp://]HOST:PORT too, beside --listen")
        ->type_name("ADDRESS");
    command
        .add_option("--listen-cert", options.listenTls.cert,
                    "tls:// --listen: its certificate (PEM)")
        ->type_name("FILE");
    command.add_option("--listen-key", options.listenTls.key, "tls:// --listen: its key (PEM)")
        ->type_name("FILE");
    command
        .add_option("--listen-ca", options.listenTls.ca,
                    "tls:// --listen: serve only clients with a certificate from this CA (PEM)")
        ->type_name("FILE");
    AddTimeoutOption(command, options.timeoutMs,
                     "the device's answer in ms; past it the client gets exception 11 "
                     "(default 1000)");
    command.add_flag("--read-only", options.readOnly, "answer writes with exception 1");
    command.add_flag("--only-listed", options.onlyListed,
                     "answer with exception 1 a write to anything --tags does not name");
    command.add_flag("--broadcast", options.broadcast,
                     "serial device: send a write to unit 0 as a broadcast, once, and give "
                     "its master the echo; without it unit 0 gets exception 10");
    command
        .add_option("--tags", options.tags,
                    "a tag list whose names the log gives and whose access=ro tags no write "
                    "reaches (repeatable)")
        ->allow_extra_args(false)
        ->type_name("FILE");
    AddClientOptions(command, options.idleSeconds, options.maxClients);
    command
        .add_option("--in-flight", options.inFlight,
                    "requests at a Modbus TCP device at once (default 64; 1 for a device that "
                    "takes one transaction at a time)")
        ->check(CLI::Range(1, static_cast<int>(wire::MbapPipe::kMostInFlight)).description(""))
        ->type_name("N");
    command.add_flag("-q,--quiet", options.quiet, "no line per request");
    AddSerialOptions(command, options.line);
    AddLineOptions(command, options.line, false);
}

int RunGateway(const GatewayOptions& options, const Io& io) {
    const auto fail = [&](const std::string& problem) {
        io.err << "plc2modbus: " << problem << '\n';
        return kUsageError;
    };
    const auto device = ParseTargetArgument(options.target, options.line.serial);
    if (!device) return fail(device.error());
    if (const Result<void> line = CheckLineOptions(options.line, *device, false); !line)
        return fail(line.error());
    wire::ServerSettings settings;
    if (const Result<void> listening = ParseListening(options.listen, options.listenUdp, settings);
        !listening)
        return fail(listening.error());
    const wire::TlsFiles& tls = options.listenTls;
    const bool anyTls = !tls.cert.empty() || !tls.key.empty() || !tls.ca.empty();
    if (settings.listen.tls && (tls.cert.empty() || tls.key.empty()))
        return fail("--listen tls:// needs --listen-cert and --listen-key");
    if (!settings.listen.tls && anyTls)
        return fail("--listen-cert, --listen-key and --listen-ca are for --listen tls://");
    settings.tls = options.listenTls;
    settings.idleTimeout = std::chrono::seconds(options.idleSeconds);
    settings.maxClients = static_cast<std::size_t>(options.maxClients);
    settings.quiet = options.quiet;

    wire::GatewaySettings gateway{options.readOnly, {}, options.onlyListed, options.broadcast};
    if (options.onlyListed && options.tags.empty()) return fail("--only-listed needs --tags");
    const auto named = ReadNamedTags(options.tags, io);
    if (!named) return fail(named.error());
    for (const capture::NamedTag& t : *named)
        gateway.names.push_back({t.tag.address.entity.table, t.tag.address.entity.wire,
                                 t.tag.width(), t.name, t.tag.engineering.readOnly});
    // --trace shows both sides in the log: each master's frames as serve traces them, and
    // what went to the device and came back, marked as the device's.
    wire::RequestLog* traceLog = nullptr;  // the log, once the server has made it
    std::function<void(const wire::FrameEvent&)> deviceTrace;
    if (options.line.trace)
        deviceTrace = [&traceLog](const wire::FrameEvent& event) {
            if (traceLog) traceLog->line("device " + TraceLine(event, event.sent));
        };
    wire::LinkOptions own = LinkOptionsFor(options.line, io);
    own.trace = deviceTrace;
    wire::Link link(*device, 1, std::chrono::milliseconds(options.timeoutMs), std::nullopt, own);
    // Modbus TCP carries transaction ids: the clients' requests go to the device side by
    // side, each under an id of the gateway's own. A pause or a delay asked for between
    // requests keeps them one at a time.
    std::optional<wire::MbapPipe> pipe;
    const auto* tcp = std::get_if<protocol::TcpTarget>(&*device);
    if (tcp && !tcp->udp && tcp->framing == protocol::FrameFormat::Mbap &&
        options.line.pauseMs == 0 && options.line.connectDelayMs == 0)
        pipe.emplace(*tcp, options.line.tls, std::chrono::milliseconds(options.timeoutMs),
                     deviceTrace);
    if (pipe) pipe->limitInFlight(static_cast<std::size_t>(options.inFlight));
    return RunServer(io, -1, options.line.trace, settings,
                     [&](wire::RequestLog& log, const wire::StopSource& stop, int) {
                         traceLog = &log;
                         return wire::ServeGateway(settings, gateway, link, pipe ? &*pipe : nullptr,
                                                   log, stop) == 0
                                    ? kSuccess
                                    : kUnreachable;
                     });
}

}  // namespace plcmodbus::cli
