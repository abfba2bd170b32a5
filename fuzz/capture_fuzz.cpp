// Arbitrary bytes as what a tap hears: captured packets, TCP segments of one connection in
// any order, sequence and size, and chunks of a serial line at any times, all through the
// sniffers and the meaning of their traffic by a tag list. Nothing may crash, read past
// what it was given, loop or grow without bound; every exchange heard is a request, an
// answer or a problem.
#include <cstdio>
#include <cstdlib>

#include "capture/line_sniffer.h"
#include "capture/request_order.h"
#include "capture/tcp_sniffer.h"
#include "capture/traffic.h"

namespace {

using namespace plcmodbus::capture;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

std::vector<NamedTag> Tags() {
    std::vector<NamedTag> tags;
    for (const char* listed : {"%QW0", "%MW10:f32", "%IW0", "%QX0.0", "%MW20:s64", "%MW40:str8"})
        tags.push_back({*plcmodbus::protocol::ParseTag(listed), listed, "name"});
    return tags;
}

}  // namespace

// Each record: a kind, a length and a time step, then that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<NamedTag> tags = Tags();
    TcpSniffSettings settings;
    settings.timeout = Micros(5000);
    settings.maxWait = Micros(50000);
    settings.maxMemory = 64 * 1024;  // small, so that shedding runs
    TcpSniffer tcp(settings);
    RequestOrder order;
    std::vector<Heard> ready;
    std::uint64_t lastReleased = 0;
    LineSniffer rtu(plcmodbus::protocol::FrameFormat::Rtu, Micros(1750), Micros(5000), "rtu");
    LineSniffer ascii(plcmodbus::protocol::FrameFormat::Ascii, Micros(1750), Micros(5000), "ascii");
    Traffic traffic(tags);
    std::vector<Heard> heard;
    const Endpoint client{"127.0.0.1", 40000}, server{"127.0.0.9", 502};
    std::uint32_t sequence[2] = {1000, 0xFFFFFF00};  // the second one wraps
    Micros now{0};
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t kind = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 3);
        now += Micros(data[at + 2] * 50);
        const std::span<const std::uint8_t> bytes(data + at + 3, length);
        at += 3 + length;
        switch (kind % 8) {
            // A segment, its sequence moved back or on by the kind's high bits; or a datagram.
            case 0:
            case 1: {
                const bool request = kind % 8 == 0;
                Segment s;
                s.from = request ? client : server;
                s.to = request ? server : client;
                s.sequence = sequence[request] + static_cast<std::uint32_t>((kind >> 3) - 16);
                s.syn = (kind >> 3) == 31;
                s.fin = (kind >> 3) == 30;
                s.rst = (kind >> 3) == 29;
                s.udp = (kind >> 3) == 28;
                s.payload = bytes;
                sequence[request] = s.sequence + static_cast<std::uint32_t>(length);
                tcp.segment(now, s, heard);
                tcp.expire(now, heard);
                break;
            }
            case 2:
                for (const LinkType link : {LinkType::Ethernet, LinkType::Null, LinkType::LinuxSll,
                                            LinkType::LinuxSll2, LinkType::Raw})
                    if (const auto s = DecodeSegment(link, bytes)) {
                        if (s->payload.data() < bytes.data() ||
                            s->payload.data() + s->payload.size() > bytes.data() + bytes.size())
                            Broken("a payload outside its packet");
                        tcp.segment(now, *s, heard);
                    }
                break;
            case 3: rtu.bytes(now, bytes, heard); break;
            case 4: ascii.bytes(now, bytes, heard); break;
            case 5: rtu.idle(now, heard); break;
            default: tcp.expire(now, heard); break;
        }
        for (const Heard& h : heard) {
            if (h.problem.empty() && h.request.empty() && !h.answer) Broken("nothing heard");
            if (h.latency && h.latency->count() < 0) Broken("a negative latency");
            (void)traffic.hear(h);
        }
        // The TCP rows only: a serial tap's rows are written as they come.
        std::erase_if(heard,
                      [](const Heard& h) { return h.server == "rtu" || h.server == "ascii"; });
        order.add(heard, tcp.oldestWaiting(), ready);
        for (const Heard& h : ready) {
            if (h.order < lastReleased) Broken("a row out of the order of its requests");
            lastReleased = h.order;
        }
        ready.clear();
    }
    tcp.finish(heard);
    order.add(heard, tcp.oldestWaiting(), ready);
    if (tcp.oldestWaiting()) Broken("a request still waits after the end");
    rtu.finish(heard);
    ascii.finish(heard);
    for (const Heard& h : heard) (void)traffic.hear(h);
    (void)traffic.summary();
    return 0;
}
