#include "cli/sniff_command.h"

#include <CLI/CLI.hpp>

#include "capture/line_sniffer.h"
#include "capture/request_order.h"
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
        if (!heard.empty()) unflushed_ = true;
        heard.clear();
    }

    // Rows reach the reader when the source pauses, and at least every 100 ms of a burst;
    // a write per row would not keep up with a busy network.
    void flush(bool pause) {
        const auto now = std::chrono::steady_clock::now();
        if (!unflushed_ || (!pause && now - flushed_ < std::chrono::milliseconds(100))) return;
        writer_.flush();
        unflushed_ = false;
        flushed_ = now;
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
    bool unflushed_ = false;
    std::chrono::steady_clock::time_point flushed_{};
};

int Unopened(const Io& io, const std::string& why) {
    io.err << "plc2modbus: " << why << '\n';
    return kUnreachable;
}

// What the sniffer tells the user once, on stderr.
void Notes(capture::TcpSniffer& sniffer, const Io& io) {
    for (const std::string& note : sniffer.takeNotes()) io.err << "plc2modbus: " << note << '\n';
}

// A capture file, read to its end, its rows in the order of their requests; or an interface
// until a stop, each row written when its transaction ends or its wait runs out.
int SniffPackets(const SniffOptions& options, SniffRows& rows, const StopSignals& stop,
                 const Io& io) {
    const bool live = options.pcap.empty();
    const auto port = static_cast<std::uint16_t>(options.port);
    auto opened = live ? wire::OpenInterface(options.interface, port)
                       : wire::OpenCaptureFile(options.pcap, port);
    if (!opened) return Unopened(io, opened.error());
    wire::PacketSource& source = **opened;
    capture::TcpSniffSettings settings;
    settings.port = port;
    settings.timeout = std::chrono::milliseconds(options.timeoutMs);
    if (live)
        settings.maxWait =
            std::chrono::milliseconds(options.maxWaitMs.value_or(10 * options.timeoutMs));
    if (options.framing == "mbap") settings.framing = protocol::FrameFormat::Mbap;
    if (options.framing == "rtu") settings.framing = protocol::FrameFormat::Rtu;
    settings.maxMemory = options.maxMemoryMb * 1024 * 1024;
    capture::TcpSniffer sniffer(settings);
    capture::RequestOrder order;
    std::vector<capture::Heard> heard, ready;
    const auto written = [&] {
        if (live) return rows.write(heard);
        order.add(heard, sniffer.oldestWaiting(), ready);
        while (order.full() && sniffer.oldestWaiting()) {
            sniffer.giveUpOldest(heard);
            order.add(heard, sniffer.oldestWaiting(), ready);
        }
        rows.write(ready);
    };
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
            written();
            rows.flush(true);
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
            if (live) sniffer.expire(packet.time, heard);
            Notes(sniffer, io);
            written();
            rows.flush(false);
        }
    }
    sniffer.finish(heard);
    Notes(sniffer, io);
    written();
    if (const std::uint64_t dropped = source.dropped())
        io.err << "plc2modbus: the kernel dropped " << dropped
               << " packets of the capture: transactions about them lack their request or "
                  "answer\n";
    return status;
}

// A serial line's tap, until a stop.
int SniffLine(const SniffOptions& options, SniffRows& rows, const StopSignals& stop, const Io& io) {
    protocol::SerialTarget serial = options.line.serial;
    serial.device = options.rtu;
    serial.framing =
        options.framing == "ascii" ? protocol::FrameFormat::Ascii : protocol::FrameFormat::Rtu;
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
        rows.flush(true);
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
    command
        .add_option("--port", options.port,
                    "the Modbus port of the capture, TCP and UDP (default 502)")
        ->check(CLI::Range(1, 65535).description(""))
        ->type_name("PORT");
    AddTimeoutOption(
        command, options.timeoutMs,
        "an answer after MS is late; on a serial line, none comes after MS (default 1000)");
    command
        .add_option("--max-wait", options.maxWaitMs,
                    "live: a request waits MS at most, then is written as unanswered "
                    "(default 10 x --timeout)")
        ->check(CLI::Range(1, 3'600'000).description(""))
        ->type_name("MS");
    command
        .add_option("--max-memory", options.maxMemoryMb,
                    "the memory that reassembly holds, at most (default 64)")
        ->check(CLI::Range(1, 65536).description(""))
        ->type_name("MB");
    command
        .add_option("--tags", options.tags,
                    "a tag list: values by its types and names, findings (repeatable)")
        ->allow_extra_args(false)
        ->type_name("FILE");
    AddSerialOptions(command, options.line);
    command
        .add_option("--framing", options.framing,
                    "rtu (the default) or ascii on a serial line; mbap or rtu in a capture "
                    "(default: guessed per connection)")
        ->check(CLI::IsMember({"rtu", "ascii", "mbap"}).description(""))
        ->type_name("FRAMING");
    AddFormatOption(command, options.format);
}

int RunSniff(const SniffOptions& options, const Io& io) {
    if (options.pcap.empty() && options.interface.empty() && options.rtu.empty()) {
        io.err << "plc2modbus: sniff needs --pcap FILE, --interface IF or --rtu DEVICE\n";
        return kUsageError;
    }
    const bool line = !options.rtu.empty();
    if (options.framing == (line ? "mbap" : "ascii")) {
        io.err << "plc2modbus: --framing " << options.framing << " is not for "
               << (line ? "a serial line" : "a capture") << '\n';
        return kUsageError;
    }
    if (options.maxWaitMs && options.interface.empty()) {
        io.err << "plc2modbus: --max-wait is for a live capture (--interface)\n";
        return kUsageError;
    }
    auto tags = ReadNamedTags(options.tags, io);
    if (!tags) {
        io.err << "plc2modbus: " << tags.error() << '\n';
        return kUsageError;
    }
    const StopSignals stop;
    if (!stop.ok()) {
        io.err << "plc2modbus: internal error: cannot route the stop signals\n";
        return kInternalError;
    }
    SniffRows rows(options, std::move(*tags), io);
    const int status = options.rtu.empty() ? SniffPackets(options, rows, stop, io)
                                           : SniffLine(options, rows, stop, io);
    return rows.finish(status);
}

}  // namespace plcmodbus::cli
