#include "cli/line_options.h"

#include <CLI/CLI.hpp>

#include "cli/options.h"
#include "protocol/trace.h"
#include "report/timestamp.h"

namespace plcmodbus::cli {

void AddFramingOption(CLI::App& command, protocol::SerialTarget& serial) {
    command
        .add_option("--framing", serial.framing,
                    "a serial line's framing: rtu (the default) or ascii")
        ->transform(OneOf<protocol::FrameFormat>(
            {{"rtu", protocol::FrameFormat::Rtu}, {"ascii", protocol::FrameFormat::Ascii}}))
        ->type_name("FRAMING");
}

void AddLineOptions(CLI::App& command, LineOptions& options, protocol::SerialTarget& serial,
                    bool server) {
    AddFramingOption(command, serial);
    command
        .add_option("--ca", options.tls.ca,
                    server ? "tls://: serve only clients with a certificate from this CA (PEM)"
                           : "tls://: the CA the server's certificate must come from (PEM; "
                             "default: the system's)")
        ->type_name("FILE");
    command
        .add_option("--cert", options.tls.cert,
                    server ? "tls://: the server's certificate (PEM)"
                           : "tls://: the client's certificate, when the server asks for one (PEM)")
        ->type_name("FILE");
    command.add_option("--key", options.tls.key, "tls://: the private key of --cert (PEM)")
        ->type_name("FILE");
    command.add_flag("--trace", options.trace,
                     "every frame sent and received on standard error, with what it means");
    if (server) return;
    command.add_flag("--rs485", options.controls.rs485,
                     "serial: the driver's RS-485 mode (where the driver has one)");
    command
        .add_option_function<std::string>(
            "--rts",
            [&options](const std::string& level) { options.controls.rtsUp = level == "up"; },
            "serial: drive RTS while sending: up or down")
        ->check(CLI::IsMember({"up", "down"}).description(""))
        ->type_name("LEVEL");
    command
        .add_option("--rts-delay", options.controls.rtsDelayUs,
                    "serial, with --rts: µs between RTS and the first and after the last byte")
        ->check(CLI::Range(0, 1'000'000).description(""))
        ->type_name("US");
    command.add_flag("--echo", options.echo,
                     "serial: the adapter hears what it sends; read each request back first");
    command.add_option("--pause", options.pauseMs, "silence in ms before each request (default 0)")
        ->check(CLI::Range(0, 60'000).description(""))
        ->type_name("MS");
    command
        .add_option("--connect-delay", options.connectDelayMs,
                    "wait in ms after connecting before the first request (default 0)")
        ->check(CLI::Range(0, 60'000).description(""))
        ->type_name("MS");
}

Result<void> CheckLineOptions(const LineOptions& options, const protocol::Target& target,
                              const protocol::SerialTarget& serial, bool server) {
    const auto* tcp = std::get_if<protocol::TcpTarget>(&target);
    if (tcp && serial.framing != protocol::FrameFormat::Rtu)
        return Failure{
            "--framing is for a serial line; over TCP the scheme says it (ascii+tcp://)"};
    const bool tls = tcp && tcp->tls;
    const bool anyTls =
        !options.tls.ca.empty() || !options.tls.cert.empty() || !options.tls.key.empty();
    if (anyTls && !tls) return Failure{"--ca, --cert and --key are for tls:// only"};
    if (options.tls.cert.empty() != options.tls.key.empty())
        return Failure{"--cert and --key go together"};
    if (tls && server && options.tls.cert.empty())
        return Failure{"tls:// needs --cert and --key: the server's certificate"};
    if (tcp) {
        const bool serialOnly = options.echo || options.controls.rs485 || options.controls.rtsUp;
        if (serialOnly) return Failure{"--echo, --rs485 and --rts are for a serial line"};
    } else if (options.controls.rtsDelayUs && !options.controls.rtsUp) {
        return Failure{"--rts-delay goes with --rts"};
    }
    return {};
}

std::string TraceLine(const wire::FrameEvent& event, bool request) {
    return report::Timestamp(std::chrono::system_clock::now()) + (event.sent ? " > " : " < ") +
           protocol::TraceText(event.format,
                               request ? protocol::Direction::Request : protocol::Direction::Answer,
                               event.bytes);
}

wire::LinkOptions LinkOptionsFor(const LineOptions& options, const Io& io) {
    wire::LinkOptions link;
    link.tls = options.tls;
    link.serial = options.controls;
    link.echo = options.echo;
    link.pause = std::chrono::milliseconds(options.pauseMs);
    link.connectDelay = std::chrono::milliseconds(options.connectDelayMs);
    if (options.trace) {
        std::ostream* err = &io.err;
        link.trace = [err](const wire::FrameEvent& event) {
            *err << TraceLine(event, event.sent) << '\n' << std::flush;
        };
    }
    return link;
}

}  // namespace plcmodbus::cli
