// A captured packet down to its TCP segment or UDP datagram: the link layer as the capture
// names it, IPv4 or IPv6, then TCP or UDP. Pure: it reads the bytes it is given and never
// past them; anything else (ARP, ICMP, a fragment, a cut header) is no segment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace plcmodbus::capture {

// The link layers a capture of Modbus TCP comes in (pcap's link types).
enum class LinkType {
    Ethernet,  // DLT_EN10MB, with 802.1Q tags; also Linux's loopback
    Null,      // DLT_NULL and DLT_LOOP: BSD loopback, a 4-byte family
    LinuxSll,  // DLT_LINUX_SLL: "any" on Linux
    LinuxSll2,
    Raw,  // DLT_RAW: IP from the first byte
};

// The link layer of pcap's link-type number, when it is one of these.
std::optional<LinkType> LinkTypeOf(int pcapLinkType);

struct Endpoint {
    std::string address;  // 127.0.0.1, or [::1] for IPv6
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
    auto operator<=>(const Endpoint&) const = default;
    std::string text() const { return address + ":" + std::to_string(port); }
};

struct Segment {
    Endpoint from, to;
    std::uint32_t sequence = 0;
    bool syn = false, fin = false, rst = false;
    bool udp = false;                       // a UDP datagram: no sequence and no flags
    std::span<const std::uint8_t> payload;  // within the packet's bytes
};

std::optional<Segment> DecodeSegment(LinkType link, std::span<const std::uint8_t> packet);

}  // namespace plcmodbus::capture
