#include "cli/view_command.h"

#include <CLI/CLI.hpp>

#ifndef PLC_HAVE_VIEW

namespace plcmodbus::cli {

void BindView(CLI::App& command, ViewOptions& options) {
    command.add_option("TARGET", options.live.target, "")->type_name("");
}

int RunView(const ViewOptions&, const Io& io) {
    io.err << "plc2modbus: this plc2modbus was built without view (civetweb or uPlot missing)\n";
    return kUsageError;
}

}  // namespace plcmodbus::cli

#else

#include <set>
#include <thread>

#include "bridge/bridge_engine.h"
#include "bridge/config.h"
#include "cli/bridge_link.h"
#include "cli/capture_recording.h"
#include "cli/named_tags.h"
#include "cli/stop_signals.h"
#include "view/heard_links.h"
#include "view/recording_links.h"
#include "view/view_outlet.h"
#include "view/view_server.h"
#include "wire/packet_source.h"
#include "wire/privileges.h"
#include "wire/sockets.h"
#include "wire/tls.h"

namespace plcmodbus::cli {

namespace {

const char* const kViewFooter = R"(
view polls one device, TARGET with its items or tag lists (-i) as watch takes them, every
--interval; or every device of a bridge's file (--bridge FILE), each on its own schedule,
as the bridge polls them; or plays a recording (--replay FILE, of watch --record or the
bridge's record) or a capture (--pcap FILE --tags LIST, by the values its traffic proves:
read by a good answer, or written and acknowledged, at the times of their requests): each
tag's latest change at the replay's time (--speed, --loop), a read kept as failed shown
failed, looked at every --interval; or listens to the live traffic on an interface
(--interface IF --tags LIST, to --port, root or CAP_NET_RAW), each tag with the latest
value the traffic proves, stale once not heard for 3 intervals: nothing is sent, and as
root it gives root up (for SUDO_UID's user, or nobody) once the capture is open. It serves
a page at --listen (default 127.0.0.1 and a free port) and prints the address to open, with
the view's token (random unless --token gives one): every request without it is refused,
and so is one that names the server by another host (DNS rebinding) or comes from another
page (Origin); on every address (--listen 0.0.0.0:PORT) it answers to an address in digits,
never to a name. With --listen-cert and --listen-key it serves the page over TLS (https),
and with --listen-ca only to a browser that shows a certificate from that CA (--ca, --cert
and --key are TARGET's, for tls://, as in watch). The page shows each tag's name, PLC
address, type, value in its units, last change and quality; a failed read shows as failed,
never as the value before it. A trend draws any tags picked, one axis a unit; the trend
downloads as CSV, the table as a tag list. With --allow-write a writable tag takes a value,
confirmed, written with the checks of write and told on standard error. Each viewer gets
the latest state, at most 5 times a second, never a queue: viewers, slow ones too, never
hold up the polling. SIGINT, SIGTERM or SIGHUP ends it (status 0); on Windows, Ctrl+C,
where there is no capture of an interface.)";

// TARGET and its items as the one device of a plant.
std::optional<bridge::BridgeConfig> OneDevice(const ViewOptions& options, const Io& io) {
    const auto setup = PrepareLive(options.live, io);
    if (!setup) return std::nullopt;
    const protocol::CheckedTags checked =
        protocol::ParseTags(ItemTexts(setup->items), options.live.type, options.live.order);
    bridge::Device device;
    device.name = bridge::TopicLevel(options.live.target);
    device.target = setup->target;
    device.unit = options.live.unit;
    device.intervalMs = options.intervalMs;
    device.line = options.live.line;
    std::set<std::string> names = bridge::DeviceLevels();
    for (std::size_t i = 0; i < setup->items.size(); ++i) {
        const report::ListedItem& item = setup->items[i];
        if (!checked.tagOf[i]) {
            io.err << "plc2modbus: " << item.text << ": " << checked.problems[i] << '\n';
            return std::nullopt;
        }
        const protocol::Tag& tag = checked.tags[*checked.tagOf[i]];
        device.tags.push_back({tag, std::string(protocol::ItemPlace(item.text)), TypeName(tag.type),
                               bridge::UniqueTopicLevel(item.name.value_or(item.text), names)});
    }
    if (device.tags.empty()) {
        io.err << "plc2modbus: view has no tag to show\n";
        return std::nullopt;
    }
    bridge::BridgeConfig config;
    config.devices.push_back(std::move(device));
    return config;
}

// HOST:PORT, [V6]:PORT, as a server listens on it; the port must be given.
std::optional<std::pair<std::string, int> > HostAndPort(const std::string& listen) {
    const auto target = protocol::ParseTarget(listen, {});
    if (!target || !std::holds_alternative<protocol::TcpTarget>(*target)) return std::nullopt;
    const auto& at = std::get<protocol::TcpTarget>(*target);
    if (at.framing != protocol::FrameFormat::Mbap || at.tls || at.udp ||
        !listen.ends_with(":" + at.port))
        return std::nullopt;
    return std::pair{at.host, std::stoi(at.port)};
}

// The interface's packets into the view's tags until `stopFd` is readable; a capture that
// breaks off is told, and its tags turn stale.
void Listen(wire::PacketSource& source, view::HeardLinks& links, int stopFd,
            const bridge::Log& log) {
    const auto tell = [&] {
        for (const std::string& note : links.takeNotes()) log(note);
    };
    for (;;) {
        wire::CapturedPacket packet;
        const auto next = source.next(packet);
        if (!next) {
            log("the capture broke off: " + next.error());
            return;
        }
        if (*next == wire::PacketSource::Next::Packet) {
            links.packet(packet.time, packet.linkType, packet.bytes);
            tell();
            continue;
        }
        links.idle(std::chrono::duration_cast<capture::Micros>(
            std::chrono::system_clock::now().time_since_epoch()));
        tell();
        wire::PollItem items[] = {{source.fd(), wire::kReadable}, {stopFd, wire::kReadable}};
        wire::PollItems(items, 2, 100);
        if (items[1].revents) return;
    }
}

}  // namespace

void BindView(CLI::App& command, ViewOptions& options) {
    AddLiveOptions(command, options.live, "ITEM");
    command.get_option("TARGET")->required(false);
    command.remove_option(command.get_option("--format"));
    command
        .add_option("--interval", options.intervalMs,
                    "poll TARGET every MS milliseconds (default 1000)")
        ->check(CLI::Range(10, 86'400'000).description(""))
        ->type_name("MS");
    command.add_option("--bridge", options.bridge, "every device of a bridge's TOML file")
        ->type_name("FILE");
    command
        .add_option("--replay", options.replay,
                    "play FILE, a recording of watch --record or the bridge's record")
        ->type_name("FILE");
    command
        .add_option("--pcap", options.pcap,
                    "play FILE, a capture (pcap or pcapng), by the values its traffic proves of "
                    "the tags of --tags")
        ->type_name("FILE");
    command
        .add_option("--interface", options.interface,
                    "show the live traffic on interface IF, listening only, by the values it "
                    "proves of the tags of --tags (root or CAP_NET_RAW)")
        ->type_name("IF");
    command
        .add_option("--tags", options.tags,
                    "--pcap or --interface: the tag lists whose values it shows")
        ->type_name("LIST");
    command.add_option("--port", options.port, "--interface: the traffic's port (default 502)")
        ->check(CLI::Range(1, 65535).description(""))
        ->type_name("N");
    command
        .add_option("--speed", options.speed,
                    "--replay or --pcap this many times as fast (default 1)")
        ->check(CLI::Range(0.001, 1000.0).description(""))
        ->type_name("X");
    command.add_flag("--loop", options.loop, "--replay or --pcap again from the start at its end");
    command
        .add_option("--listen", options.listen,
                    "HOST:PORT to serve the page on (default 127.0.0.1:0, a free port)")
        ->type_name("HOST:PORT");
    command
        .add_option("--token", options.token,
                    "the token the page's address carries (default: random)")
        ->type_name("TEXT");
    command.add_flag("--allow-write", options.allowWrite, "let the page write writable tags");
    command
        .add_option("--listen-cert", options.listenTls.cert,
                    "serve the page over TLS (https) with this certificate (PEM)")
        ->type_name("FILE");
    command
        .add_option("--listen-key", options.listenTls.key, "the private key of --listen-cert (PEM)")
        ->type_name("FILE");
    command
        .add_option("--listen-ca", options.listenTls.ca,
                    "with --listen-cert: serve only browsers with a certificate from this CA (PEM)")
        ->type_name("FILE");
    command.footer(std::string(kViewFooter) + kLiveHelpFooter);
}

int RunView(const ViewOptions& options, const Io& io) {
    const bool target = !options.live.target.empty() || !options.live.items.empty();
    if (target + !options.bridge.empty() + !options.replay.empty() + !options.pcap.empty() +
            !options.interface.empty() !=
        1) {
        io.err << "plc2modbus: view shows one of: TARGET and its tags, every device of --bridge "
                  "FILE, the recording of --replay FILE, the capture of --pcap FILE, or the "
                  "traffic on --interface IF\n";
        return kUsageError;
    }
    const bool played = !options.replay.empty() || !options.pcap.empty();
    if (!played && (options.loop || options.speed != 1.0)) {
        io.err << "plc2modbus: --speed and --loop are for --replay and --pcap\n";
        return kUsageError;
    }
    const bool heard = !options.pcap.empty() || !options.interface.empty();
    if (heard != !options.tags.empty()) {
        io.err << "plc2modbus: --pcap and --interface show the values of the tags of --tags "
                  "LIST\n";
        return kUsageError;
    }
    const auto at = HostAndPort(options.listen);
    if (!at) {
        io.err << "plc2modbus: --listen " << options.listen << ": not HOST:PORT\n";
        return kUsageError;
    }
    if (!options.token.empty() &&
        (options.token.size() < 8 || options.token.size() > 100 ||
         options.token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_.~") != std::string::npos)) {
        io.err << "plc2modbus: --token takes 8 to 100 letters, digits, '-', '_', '.' or '~'\n";
        return kUsageError;
    }
    if (options.listenTls.cert.empty() != options.listenTls.key.empty() ||
        (!options.listenTls.ca.empty() && options.listenTls.cert.empty())) {
        io.err
            << "plc2modbus: TLS for the page takes --listen-cert and --listen-key, and --listen-ca "
               "only with them\n";
        return kUsageError;
    }
    if (const auto usable = wire::CheckTlsFiles(options.listenTls); !usable) {
        io.err << "plc2modbus: " << usable.error() << '\n';
        return kUsageError;
    }
    std::optional<bridge::BridgeConfig> config;
    std::unique_ptr<view::HeardLinks> listened;  // live traffic's values
    std::unique_ptr<wire::PacketSource> capture;
    if (!options.interface.empty()) {
        const auto named = ReadNamedTags(options.tags, io);
        if (!named) {
            io.err << "plc2modbus: --tags: " << named.error() << '\n';
            return kUsageError;
        }
        const auto port = static_cast<std::uint16_t>(options.port);
        auto opened = wire::OpenInterface(options.interface, port);
        if (!opened) {
            io.err << "plc2modbus: " << opened.error() << '\n';
            return kUnreachable;
        }
        capture = std::move(*opened);
        // Only the capture needed root: the page is never served with it.
        const auto user = wire::GiveUpRoot();
        if (!user) {
            io.err << "plc2modbus: " << user.error() << '\n';
            return kInternalError;
        }
        if (!user->empty()) io.err << "plc2modbus: capturing; root given up, now " << *user << '\n';
        capture::TcpSniffSettings sniffing;
        sniffing.port = port;
        sniffing.timeout = std::chrono::milliseconds(options.live.line.timeoutMs);
        sniffing.maxWait = 10 * sniffing.timeout;
        listened = std::make_unique<view::HeardLinks>(options.interface, *named, options.intervalMs,
                                                      sniffing);
        config = listened->config();
    }
    std::unique_ptr<view::RecordingLinks> recording;
    std::unique_ptr<CapturedRecording> captured;  // a capture's values, as a recording
    if (!options.pcap.empty()) {
        const auto named = ReadNamedTags(options.tags, io);
        auto made = named ? CapturedRecording::Make(options.pcap, *named)
                          : Result<std::unique_ptr<CapturedRecording> >(Failure{named.error()});
        if (!made) {
            io.err << "plc2modbus: --pcap: " << made.error() << '\n';
            return kUsageError;
        }
        captured = std::move(*made);
    }
    if (played) {
        const std::string path = captured ? captured->path() : options.replay;
        auto opened =
            view::RecordingLinks::Open(path, options.speed, options.loop, options.intervalMs);
        if (!opened) {
            io.err << "plc2modbus: " << (captured ? "--pcap: " : "--replay: ") << opened.error()
                   << '\n';
            return kUsageError;
        }
        recording = std::move(*opened);
        config = recording->config();
    } else if (!options.bridge.empty()) {
        auto read = bridge::ReadBridgeConfig(options.bridge);
        if (!read) {
            io.err << "plc2modbus: " << read.error() << '\n';
            return kUsageError;
        }
        config = std::move(*read);
    } else if (!listened) {
        config = OneDevice(options, io);
        if (!config) return kUsageError;
    }
    const StopSignals stop;
    if (!stop.ok()) {
        io.err << "plc2modbus: internal error: cannot route the stop signals\n";
        return kInternalError;
    }
    // Readable once the view stops: every wait for an answer ends.
    const auto stopPair = wire::ConnectedPair();
    if (!stopPair) {
        io.err << "plc2modbus: internal error: cannot make a socket pair\n";
        return kInternalError;
    }
    const int stopRead = stopPair->first, stopWrite = stopPair->second;
    const bridge::Log log = ErrorLog(io);
    const bridge::SystemClock clock;
    std::optional<view::Source> source;
    if (captured) source = view::Source{"the capture " + options.pcap, false};
    if (!options.replay.empty()) source = view::Source{"the recording " + options.replay, false};
    if (listened) source = view::Source{"the traffic on " + options.interface, false};
    view::ViewState state(*config, source);
    view::ViewOutlet outlet(*config, state);
    std::vector<std::unique_ptr<bridge::DeviceLink> > links;
    for (std::size_t d = 0; d < config->devices.size(); ++d)
        links.push_back(recording  ? recording->link(d)
                        : listened ? listened->link()
                                   : OpenBridgeLink(config->devices[d], stopRead));
    bridge::BridgeEngine engine(*config, std::move(links), outlet, clock, log);
    view::ServerSettings settings;
    settings.host = at->first;
    settings.port = at->second;
    settings.token = options.token.empty() ? view::RandomToken() : options.token;
    settings.allowWrite = options.allowWrite;
    if (!options.listenTls.cert.empty())
        settings.tls = [&files = options.listenTls](void* context) {
            return wire::PrepareTlsServer(context, files);
        };
    auto server = view::ViewServer::Start(settings, state,
                                          [&](std::size_t device, const std::string& tag,
                                              const std::string& value, const std::string& from) {
                                              engine.command(config->devices[device].name, tag,
                                                             value, false, from);
                                          });
    if (!server) {
        io.err << "plc2modbus: " << server.error() << '\n';
        wire::CloseDescriptor(stopRead);
        wire::CloseDescriptor(stopWrite);
        return kUnreachable;
    }
    io.out << (*server)->address() << std::endl;
    log("view at " + (*server)->address() + (options.allowWrite ? ", writes allowed" : ""));
    engine.start();
    std::thread listening;
    if (capture) listening = std::thread([&] { Listen(*capture, *listened, stopRead, log); });
    while (!stop.wait(std::chrono::milliseconds(500))) {
    }
    wire::SendSome(stopWrite, "x", 1);
    if (listening.joinable()) listening.join();
    server->reset();  // every viewer let go first
    engine.stop();
    wire::CloseDescriptor(stopRead);
    wire::CloseDescriptor(stopWrite);
    return kSuccess;
}

}  // namespace plcmodbus::cli

#endif
