#include "cli/sniff_command.h"

#include <CLI/CLI.hpp>

#include "capture/line_sniffer.h"
#include "capture/tcp_sniffer.h"
#include "cli/line_options.h"
#include "cli/live_options.h"
#include "cli/named_tags.h"
#include "cli/options.h"
#include "cli/stop_signals.h"
#include "report/timestamp.h"
#include "wire/packet_source.h"
#include "wire/serial_stream.h"
#include "wire/sockets.h"

namespace plcmodbus::cli {

namespace {

using capture::Micros;
using report::JsonField;

constexpr report::Column kColumns[] = {
    {"time", JsonField::Text},
    {"client"},
    {"server"},
    {"unit", JsonField::NumberOrNull},
    {"function"},
    {"number"},
    {"address"},
    {"value"},
    {"error"},
    {"latency_ms", JsonField::NumberOrNull},
    {"finding"},
};

Micros Now() {
    return std::chrono::duration_cast<Micros>(std::chrono::system_clock::now().time_since_epoch());
}

// Each heard exchange as its row, and the summary at the end.
class SniffRows {
public:
    SniffRows(const SniffOptions& options, std::vector<capture::NamedTag> tags, const Io& io)
        : io_(io), traffic_(std::move(tags)), writer_(io.out, options.format, kColumns, false) {}

    void write(std::vector<capture::Heard>& heard) {
        for (const capture::Heard& h : heard) {
            const capture::Meaning m = traffic_.hear(h);
            const std::string time = report::Timestamp(std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(h.time)));
            const std::string unit = h.request.empty() && !h.answer ? "" : std::to_string(h.unit);
            const std::string latency = h.latency ? capture::MillisecondsText(*h.latency) : "";
            std::string findings;
            for (const std::string& f : m.findings) findings += (findings.empty() ? "" : "; ") + f;
            const std::string_view fields[] = {time,       h.client, h.server,  unit,
                                               m.function, m.number, m.address, m.value,
                                               m.error,    latency,  findings};
            writer_.write(fields, std::nullopt);
        }
        if (!heard.empty()) writer_.flush();
        heard.clear();
    }

    int finish(int status) {
        writer_.finish();
        if (status != kUnreachable)
            for (const std::string& line : traffic_.summary()) io_.err << line << '\n';
        return StatusAfterWriting(io_, status);
    }

private:
    const Io& io_;
    capture::Traffic traffic_;
    report::RecordWriter writer_;
};

int Unopened(const Io& io, const std::string& why) {
    io.err << "plc2modbus: " << why << '\n';
    return kUnreachable;
}

// A capture file, read to its end, or an interface until a stop.
int SniffPackets(const SniffOptions& options, SniffRows& rows, const StopSignals& stop,
                 const Io& io) {
    const bool live = options.pcap.empty();
    const auto port = static_cast<std::uint16_t>(options.port);
    auto opened = live ? wire::OpenInterface(options.interface, port)
                       : wire::OpenCaptureFile(options.pcap, port);
    if (!opened) return Unopened(io, opened.error());
    wire::PacketSource& source = **opened;
    capture::TcpSniffer sniffer(port, std::chrono::milliseconds(options.timeoutMs));
    std::vector<capture::Heard> heard;
    std::size_t unknownLinks = 0;
    int status = kSuccess;
    for (std::size_t n = 0;; ++n) {
        if (n % 1024 == 0 && (stop.pending() || ReaderGone(io.outFd))) break;
        wire::CapturedPacket packet;
        const auto next = source.next(packet);
        if (!next) {
            io.err << "plc2modbus: " << next.error() << '\n';
            status = kSomeFailed;
            break;
        }
        if (*next == wire::PacketSource::Next::End) break;
        if (*next == wire::PacketSource::Next::Nothing) {
            sniffer.expire(Now(), heard);
            rows.write(heard);
            wire::PollItem items[] = {{source.fd(), wire::kReadable}, {stop.fd(), wire::kReadable}};
            wire::PollItems(items, 2, 100);
            if (items[1].revents || ReaderGone(io.outFd)) break;
            continue;
        }
        const auto link = capture::LinkTypeOf(packet.linkType);
        if (!link) {
            if (unknownLinks++ == 0)
                io.err << "plc2modbus: the capture's link type " << packet.linkType
                       << " is not one sniff reads\n";
            continue;
        }
        if (const auto segment = capture::DecodeSegment(*link, packet.bytes)) {
            sniffer.segment(packet.time, *segment, heard);
            sniffer.expire(packet.time, heard);
            rows.write(heard);
        }
    }
    sniffer.finish(heard);
    rows.write(heard);
    return status;
}

// A serial line's tap, until a stop.
int SniffLine(const SniffOptions& options, SniffRows& rows, const StopSignals& stop, const Io& io) {
    protocol::SerialTarget serial = options.line.serial;
    serial.device = options.rtu;
    auto opened = wire::OpenSerialStream(serial, {});
    if (!opened) return Unopened(io, "cannot open " + serial.device + ": " + opened.error());
    wire::Stream& line = **opened;
    const bool ascii = serial.framing == protocol::FrameFormat::Ascii;
    // An ASCII frame ends with its CR LF; a silence of a second means the rest is lost.
    const Micros silence = ascii ? Micros(std::chrono::seconds(1)) : protocol::FrameSilence(serial);
    capture::LineSniffer sniffer(serial.framing, silence,
                                 std::chrono::milliseconds(options.timeoutMs), serial.device);
    std::vector<capture::Heard> heard;
    for (;;) {
        wire::PollItem items[] = {{line.fd(), wire::kReadable}, {stop.fd(), wire::kReadable}};
        const int waitMs = std::max<int>(1, static_cast<int>(silence.count() / 1000));
        if (!line.buffered()) wire::PollItems(items, 2, waitMs);
        if (items[1].revents || ReaderGone(io.outFd)) break;
        if (items[0].revents || line.buffered()) {
            std::uint8_t chunk[512];
            const Result<std::size_t> n = line.read(chunk, sizeof chunk);
            if (!n) {
                io.err << "plc2modbus: " << serial.device << ": " << n.error() << '\n';
                break;
            }
            if (*n > 0) sniffer.bytes(Now(), std::span(chunk, *n), heard);
        }
        sniffer.idle(Now(), heard);
        rows.write(heard);
    }
    sniffer.finish(heard);
    rows.write(heard);
    return kSuccess;
}

}  // namespace

void BindSniff(CLI::App& command, SniffOptions& options) {
    auto* pcap = command.add_option("--pcap", options.pcap, "a capture file (pcap or pcapng)")
                     ->type_name("FILE");
    auto* interface =
        command
            .add_option("--interface", options.interface, "capture live on an interface (Linux)")
            ->type_name("IF");
    auto* rtu = command.add_option("--rtu", options.rtu, "listen to a serial line through a tap")
                    ->type_name("DEVICE");
    pcap->excludes(interface)->excludes(rtu);
    interface->excludes(rtu);
    command.add_option("--port", options.port, "the Modbus TCP port of the capture (default 502)")
        ->check(CLI::Range(1, 65535).description(""))
        ->type_name("PORT");
    AddTimeoutOption(command, options.timeoutMs,
                     "a request not answered within MS has no answer (default 1000)");
    command
        .add_option("--tags", options.tags,
                    "a tag list: values by its types and names, findings (repeatable)")
        ->allow_extra_args(false)
        ->type_name("FILE");
    AddSerialOptions(command, options.line);
    AddFramingOption(command, options.line);
    AddFormatOption(command, options.format);
}

int RunSniff(const SniffOptions& options, const Io& io) {
    if (options.pcap.empty() && options.interface.empty() && options.rtu.empty()) {
        io.err << "plc2modbus: sniff needs --pcap FILE, --interface IF or --rtu DEVICE\n";
        return kUsageError;
    }
    auto tags = ReadNamedTags(options.tags, io);
    if (!tags) {
        io.err << "plc2modbus: " << tags.error() << '\n';
        return kUsageError;
    }
    const StopSignals stop;
    if (!stop.ok()) return Unopened(io, "cannot route the stop signals");
    SniffRows rows(options, std::move(*tags), io);
    const int status = options.rtu.empty() ? SniffPackets(options, rows, stop, io)
                                           : SniffLine(options, rows, stop, io);
    return rows.finish(status);
}

}  // namespace plcmodbus::cli
