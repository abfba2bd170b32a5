#include "capture/packet.h"

#include <cstdio>

#include "protocol/big_endian.h"

namespace plcmodbus::capture {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint16_t kIpv4 = 0x0800, kIpv6 = 0x86DD, kVlan = 0x8100, kQinQ = 0x88A8;
constexpr std::uint8_t kTcp = 6, kUdp = 17;

std::uint16_t Word(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(protocol::Get16(b, at));
}
std::uint32_t Long(Bytes b, std::size_t at) {
    return std::uint32_t{Word(b, at)} << 16 | Word(b, at + 2);
}

std::string Ipv4Text(const std::uint8_t* a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

// An IPv6 address as RFC 5952 writes it, in brackets: hex words without leading zeros,
// the longest run of two or more zero words as ::, and an IPv4 address mapped or
// compatible at its end in dots, as inet_ntop writes them.
std::string Ipv6Text(const std::uint8_t* a) {
    unsigned words[8];
    for (int i = 0; i < 8; ++i) words[i] = static_cast<unsigned>(a[2 * i] << 8 | a[2 * i + 1]);
    int best = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        if (j - i > bestLength) best = i, bestLength = j - i;
        i = j;
    }
    if (bestLength < 2) best = -1;
    std::string text = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        // ::a.b.c.d and ::ffff:a.b.c.d
        if (i == 6 && best == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xFFFF)))
            return text + (bestLength == 5 ? ":" : "") + Ipv4Text(a + 12) + "]";
        if (i != 0 && i != best + bestLength) text += ':';
        char word[8];
        std::snprintf(word, sizeof word, "%x", words[i]);
        text += word;
    }
    return text + "]";
}

std::optional<Segment> Tcp(Bytes tcp, std::string from, std::string to) {
    if (tcp.size() < 20) return std::nullopt;
    const std::size_t header = static_cast<std::size_t>(tcp[12] >> 4) * 4;
    if (header < 20 || header > tcp.size()) return std::nullopt;
    Segment s;
    s.from = {std::move(from), Word(tcp, 0)};
    s.to = {std::move(to), Word(tcp, 2)};
    s.sequence = Long(tcp, 4);
    const std::uint8_t flags = tcp[13];
    s.fin = flags & 0x01;
    s.syn = flags & 0x02;
    s.rst = flags & 0x04;
    s.payload = tcp.subspan(header);
    return s;
}

std::optional<Segment> Udp(Bytes udp, std::string from, std::string to) {
    if (udp.size() < 8) return std::nullopt;
    const std::size_t length = Word(udp, 4);
    if (length < 8 || length > udp.size()) return std::nullopt;
    Segment s;
    s.from = {std::move(from), Word(udp, 0)};
    s.to = {std::move(to), Word(udp, 2)};
    s.udp = true;
    s.payload = udp.subspan(8, length - 8);
    return s;
}

// TCP or UDP, by the IP header's protocol.
std::optional<Segment> Transport(std::uint8_t protocol, Bytes bytes, std::string from,
                                 std::string to) {
    if (protocol == kTcp) return Tcp(bytes, std::move(from), std::move(to));
    if (protocol == kUdp) return Udp(bytes, std::move(from), std::move(to));
    return std::nullopt;
}

std::optional<Segment> Ipv4(Bytes ip) {
    if (ip.size() < 20 || ip[0] >> 4 != 4) return std::nullopt;
    const std::size_t header = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    const std::size_t total = Word(ip, 2);
    if (header < 20 || total < header || total > ip.size()) return std::nullopt;
    const bool fragment = (Word(ip, 6) & 0x3FFF) != 0;  // more fragments, or an offset
    if (fragment) return std::nullopt;
    // Ethernet pads a short packet: the IP length says where it ends.
    return Transport(ip[9], ip.subspan(header, total - header), Ipv4Text(ip.data() + 12),
                     Ipv4Text(ip.data() + 16));
}

std::optional<Segment> Ipv6(Bytes ip) {
    if (ip.size() < 40 || ip[0] >> 4 != 6) return std::nullopt;
    const std::size_t length = Word(ip, 4);
    if (40 + length > ip.size()) return std::nullopt;
    Bytes rest = ip.subspan(40, length);
    std::uint8_t next = ip[6];
    // Hop-by-hop, routing and destination options come before TCP or UDP; a fragment is no
    // segment.
    while (next == 0 || next == 43 || next == 60) {
        if (rest.size() < 8) return std::nullopt;
        const std::size_t size = (std::size_t{rest[1]} + 1) * 8;
        if (size > rest.size()) return std::nullopt;
        next = rest[0];
        rest = rest.subspan(size);
    }
    return Transport(next, rest, Ipv6Text(ip.data() + 8), Ipv6Text(ip.data() + 24));
}

std::optional<Segment> Ip(std::uint16_t type, Bytes ip) {
    if (type == kIpv4) return Ipv4(ip);
    if (type == kIpv6) return Ipv6(ip);
    return std::nullopt;
}

// The IP version from its first byte, as a raw or BSD loopback capture has it.
std::optional<Segment> IpByVersion(Bytes ip) {
    if (ip.empty()) return std::nullopt;
    return Ip(ip[0] >> 4 == 6 ? kIpv6 : kIpv4, ip);
}

}  // namespace

std::optional<LinkType> LinkTypeOf(int pcapLinkType) {
    switch (pcapLinkType) {
        case 0:    // DLT_NULL
        case 108:  // DLT_LOOP
            return LinkType::Null;
        case 1: return LinkType::Ethernet;  // DLT_EN10MB
        case 113: return LinkType::LinuxSll;
        case 276: return LinkType::LinuxSll2;
        case 12:   // DLT_RAW
        case 14:   // DLT_RAW on OpenBSD
        case 101:  // LINKTYPE_RAW
        case 228:  // IPv4
        case 229:  // IPv6
            return LinkType::Raw;
        default: return std::nullopt;
    }
}

std::optional<Segment> DecodeSegment(LinkType link, Bytes packet) {
    switch (link) {
        case LinkType::Ethernet: {
            std::size_t at = 12;
            if (packet.size() < at + 2) return std::nullopt;
            std::uint16_t type = Word(packet, at);
            while ((type == kVlan || type == kQinQ) && packet.size() >= at + 6) {
                at += 4;
                type = Word(packet, at);
            }
            return Ip(type, packet.subspan(at + 2));
        }
        case LinkType::Null:
            if (packet.size() < 4) return std::nullopt;
            return IpByVersion(packet.subspan(4));
        case LinkType::LinuxSll:
            if (packet.size() < 16) return std::nullopt;
            return Ip(Word(packet, 14), packet.subspan(16));
        case LinkType::LinuxSll2:
            if (packet.size() < 20) return std::nullopt;
            return Ip(Word(packet, 0), packet.subspan(20));
        case LinkType::Raw: return IpByVersion(packet);
    }
    return std::nullopt;
}

}  // namespace plcmodbus::capture
