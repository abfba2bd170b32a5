#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cli/capture_recording.h"
#include "cli/live_options.h"
#include "cli/named_tags.h"
#include "cli/options.h"
#include "cli/serve_command.h"
#include "cli/server_run.h"
#include "history/replay_schedule.h"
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

--listen takes HOST:PORT or tcp://HOST:PORT (Modbus TCP), rtu+tcp:// or ascii+tcp://
(the frames of a serial line over TCP, as a device server passes them on), or tls://
(Modbus/TCP Security, port 802 unless given: --cert and --key are the server's; with
--ca, only clients with a certificate from that CA are served). --rtu serves a serial
line instead, in RTU or, with --framing ascii, ASCII. udp://HOST:PORT (port 502
unless given) serves Modbus/UDP alone; --listen-udp HOST:PORT serves it beside
--listen, as a device that answers on both. Over UDP each datagram is one request;
a request sent again under the same transaction id within 5 s (a client that lost
the answer) is answered again from a cache of 1024, never carried out twice.

With --identity it answers read device identification (43/14, every access code, an
answer split where it would pass 253 bytes) and report server id (17); the names are
VendorName, ProductCode, MajorMinorRevision, VendorUrl, ProductName, ModelName and
UserApplicationName, or 0x80 to 0xFF for private objects. Without it both functions
get exception 1.

Modbus without TLS has no authentication: any client that reaches the port may write.
It listens on loopback unless --listen names another address.

SIGINT, SIGTERM or SIGHUP ends it (status 0), after --dump has written the memory.
The log never holds it up: when its reader does not keep up, lines are dropped and
counted.)";

const char* const kReplayFooter = R"(

--replay plays a recording (watch --record, the bridge's record) back as the memory:
each change at its time since the first, divided by --speed, its raw value at its
own address; --loop begins again where it ended. With --tags the recording plays
under that list by the tags' names, at its addresses and in its units (a change of
a tag the list lacks is not played, and said once). A capture (pcap or pcapng)
plays with --tags only: the values its traffic proves (read by a good answer, or
written and acknowledged), at the times of their requests. Failed reads set
nothing; while a replay runs, standard input sets nothing either.)";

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

// The identity of the --identity NAME=VALUE items; the basic objects (vendor, product code,
// revision) that are not given are there, empty, as the function requires them.
Result<protocol::Identity> ParseIdentity(const std::vector<std::string>& items, int serverId) {
    // An object must fit one answer: 253 bytes less its header and its own id and length.
    constexpr std::size_t kLongestObject = protocol::kLongestPdu - 7 - 2;
    std::map<std::uint8_t, std::string> objects{{0, ""}, {1, ""}, {2, ""}};
    std::set<std::uint8_t> given;
    for (const std::string& item : items) {
        const auto equals = item.find('=');
        if (equals == std::string::npos) return Failure{"--identity " + item + ": not NAME=VALUE"};
        const std::string name = item.substr(0, equals);
        std::optional<std::uint8_t> id = protocol::ObjectNamed(name);
        if (!id && name.size() == 4 && (name.starts_with("0x") || name.starts_with("0X"))) {
            const auto number = std::strtoul(name.c_str() + 2, nullptr, 16);
            if (number >= 0x80 && number <= 0xFF &&
                name.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos)
                id = static_cast<std::uint8_t>(number);
        }
        if (!id)
            return Failure{"--identity " + item + ": '" + name +
                           "' is no object: VendorName, ProductCode, MajorMinorRevision, "
                           "VendorUrl, ProductName, ModelName, UserApplicationName or 0x80-0xFF"};
        if (!given.insert(*id).second) return Failure{"--identity names " + name + " twice"};
        const std::string value = item.substr(equals + 1);
        if (value.size() > kLongestObject)
            return Failure{"--identity " + name + ": at most " + std::to_string(kLongestObject) +
                           " bytes"};
        objects[*id] = value;
    }
    protocol::Identity identity;
    identity.serverId = static_cast<std::uint8_t>(serverId);
    for (const auto& [id, value] : objects) identity.objects.push_back({id, value});
    return identity;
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

// A recording played back in the server's own turns: each change applied once its time
// has come, what cannot be played told once.
class ReplaySource : public wire::TimedSource {
public:
    explicit ReplaySource(history::ReplaySchedule schedule)
        : schedule_(std::move(schedule)), start_(std::chrono::steady_clock::now()) {
        advance();
    }
    std::chrono::steady_clock::time_point due() const override {
        return next_ ? start_ + next_->at : std::chrono::steady_clock::time_point::max();
    }
    void run(const wire::ServerSettings& settings, wire::PlcMemory& memory,
             wire::RequestLog& log) override {
        // Every change due, in order: a slow turn catches up rather than drifts.
        const auto now = std::chrono::steady_clock::now();
        while (next_ && start_ + next_->at <= now) {
            if (const Result<void> applied = wire::ApplyControlLine(next_->line, settings, memory);
                !applied)
                log.line("plc2modbus: replay: not applied: '" + next_->line +
                         "': " + applied.error());
            advance();
        }
        for (const std::string& note : notes_) log.line("plc2modbus: replay: " + note);
        notes_.clear();
        if (!next_ && !ended_) {
            ended_ = true;
            log.line("plc2modbus: the replay has ended; the memory keeps its last values");
        }
    }

private:
    void advance() {
        auto step = schedule_.next();
        for (std::string& note : schedule_.takeNotes()) notes_.push_back(std::move(note));
        if (!step) {
            notes_.push_back(step.error());
            next_.reset();
            return;
        }
        next_ = std::move(*step);
    }

    history::ReplaySchedule schedule_;
    std::chrono::steady_clock::time_point start_;
    std::optional<history::ReplayStep> next_;
    std::vector<std::string> notes_;
    bool ended_ = false;
};

Result<std::unique_ptr<wire::TimedSource>> MakeReplay(const ServeOptions& options, const Io& io,
                                                      std::unique_ptr<CapturedRecording>& made) {
    std::vector<capture::NamedTag> named;
    if (!options.replayTags.empty()) {
        auto read = ReadNamedTags(options.replayTags, io);
        if (!read) return Failure{read.error()};
        named = std::move(*read);
    }
    std::string path = options.replay;
    std::map<std::string, std::string> items;
    if (IsCaptureFile(path)) {
        // A capture: its values by the list's tags, made into a recording first, which then
        // plays at the list's own addresses.
        if (named.empty()) return Failure{"a capture plays back by the tags of --tags LIST"};
        auto recorded = CapturedRecording::Make(options.replay, named);
        if (!recorded) return Failure{recorded.error()};
        made = std::move(*recorded);
        path = made->path();
    } else {
        for (const capture::NamedTag& t : named)
            if (!t.name.empty()) items.emplace(t.name, t.listed);
        if (!named.empty() && items.empty()) return Failure{"the lists of --tags name no tag"};
    }
    auto reader = history::RecordingReader::Open(path);
    if (!reader) return Failure{reader.error()};
    return std::unique_ptr<wire::TimedSource>(
        std::make_unique<ReplaySource>(history::ReplaySchedule(std::move(*reader), options.speed,
                                                               options.loop, std::move(items))));
}

}  // namespace

void BindServe(CLI::App& command, ServeOptions& options) {
    command
        .add_option("--listen", options.listen,
                    "[SCHEME://]HOST:PORT to listen on (default 127.0.0.1:502; port 0 picks a "
                    "free one)")
        ->type_name("ADDRESS");
    command
        .add_option("--listen-udp", options.listenUdp,
                    "serve Modbus/UDP on [udp://]HOST:PORT too, beside --listen")
        ->type_name("ADDRESS");
    command.add_option("--rtu", options.rtu, "serve a serial device instead (RTU, or ASCII)")
        ->type_name("DEVICE");
    AddSerialOptions(command, options.line);
    AddLineOptions(command, options.line, true);
    command
        .add_option("--identity", options.identity,
                    "answer device identification with NAME=VALUE (repeatable)")
        ->allow_extra_args(false)
        ->type_name("NAME=VALUE");
    AddUnitOption(command, options.unit, "answer only this unit id (default: any; RTU 1)");
    command.add_option("--set", options.sets, "set ADDRESS=VALUE at start (repeatable)")
        ->allow_extra_args(false)
        ->type_name("ADDRESS=VALUE");
    command.add_option("--load", options.load, "set the ADDRESS=VALUE lines of FILE at start")
        ->type_name("FILE");
    command
        .add_option("--dump", options.dump,
                    "at the end, write the memory that is not 0 to FILE, one ADDRESS=VALUE a line")
        ->type_name("FILE");
    AddClientOptions(command, options.idleSeconds, options.maxClients);
    AddTypeOptions(command, options.type, options.order);
    command.add_flag("-q,--quiet", options.quiet, "no line per request");
    command
        .add_option("--replay", options.replay,
                    "play FILE, a recording of watch --record or the bridge's record, or a "
                    "capture (pcap) with --tags, back as the memory, each change at its time")
        ->type_name("FILE");
    command.add_option("--speed", options.speed, "--replay this many times as fast (default 1)")
        ->check(CLI::Range(0.001, 1000.0).description(""))
        ->type_name("X");
    command.add_flag("--loop", options.loop, "--replay again from its start, without end");
    command
        .add_option("--tags", options.replayTags,
                    "--replay under this list's tags, by name, at its addresses and in its units "
                    "(repeatable)")
        ->allow_extra_args(false)
        ->type_name("FILE");
    command.footer(std::string(kServeFooter) + kReplayFooter);
}

int RunServe(const ServeOptions& options, const Io& io) {
    wire::ServerSettings settings;
    if (const Result<void> listening = ParseListening(options.listen, options.listenUdp, settings);
        !listening) {
        io.err << "plc2modbus: " << listening.error() << '\n';
        return kUsageError;
    }
    protocol::Target served = settings.listen;
    if (!options.rtu.empty()) {
        if (settings.listen.udp || settings.listenUdp) {
            io.err << "plc2modbus: --rtu serves a serial line, not the network: udp:// and "
                      "--listen-udp are for a server on the network\n";
            return kUsageError;
        }
        settings.rtu = options.line.serial;
        settings.rtu->device = options.rtu;
        served = *settings.rtu;
    }
    if (const Result<void> line = CheckLineOptions(options.line, served, true); !line) {
        io.err << "plc2modbus: " << line.error() << '\n';
        return kUsageError;
    }
    settings.tls = options.line.tls;
    if (!options.identity.empty()) {
        auto identity = ParseIdentity(options.identity, options.unit.value_or(1));
        if (!identity) {
            io.err << "plc2modbus: " << identity.error() << '\n';
            return kUsageError;
        }
        settings.identity = std::move(*identity);
    }
    settings.unit = options.unit;
    settings.idleTimeout = std::chrono::seconds(options.idleSeconds);
    settings.maxClients = static_cast<std::size_t>(options.maxClients);
    settings.quiet = options.quiet;
    settings.type = options.type;
    settings.order = options.order;

    wire::PlcMemory memory;
    if (!options.load.empty() && !Load(options.load, settings, memory, io.err)) return kUsageError;
    std::unique_ptr<wire::TimedSource> replay;
    std::unique_ptr<CapturedRecording> captureRecording;
    if (options.replay.empty() &&
        (!options.replayTags.empty() || options.loop || options.speed != 1.0)) {
        io.err << "plc2modbus: --speed, --loop and --tags are for --replay\n";
        return kUsageError;
    }
    if (!options.replay.empty()) {
        auto made = MakeReplay(options, io, captureRecording);
        if (!made) {
            io.err << "plc2modbus: --replay: " << made.error() << '\n';
            return kUsageError;
        }
        replay = std::move(*made);
        settings.timed = replay.get();
    }
    for (const std::string& set : options.sets) {
        if (const Result<void> applied = wire::ApplyControlLine(set, settings, memory); !applied) {
            io.err << "plc2modbus: --set " << set << ": " << applied.error() << '\n';
            return kUsageError;
        }
    }
    // A replay sets the memory by itself: standard input does not too.
    return RunServer(io, settings.timed ? -1 : options.controlFd, options.line.trace, settings,
                     [&](wire::RequestLog& log, const wire::StopSource& stop, int controlFd) {
                         if (wire::Serve(settings, memory, log, controlFd, stop) != 0)
                             return kUnreachable;
                         const bool dumped = options.dump.empty() || Dump(options.dump, memory);
                         if (!dumped) log.line("plc2modbus: cannot write '" + options.dump + "'");
                         return dumped ? kSuccess : kWriteError;
                     });
}

}  // namespace plcmodbus::cli
