#include "capture/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

using namespace plcmodbus::capture;
using Bytes = std::vector<std::uint8_t>;

Bytes Tcp(std::uint16_t from, std::uint16_t to, std::uint32_t sequence, std::uint8_t flags,
          const Bytes& payload) {
    Bytes tcp = {std::uint8_t(from >> 8),
                 std::uint8_t(from),
                 std::uint8_t(to >> 8),
                 std::uint8_t(to),
                 std::uint8_t(sequence >> 24),
                 std::uint8_t(sequence >> 16),
                 std::uint8_t(sequence >> 8),
                 std::uint8_t(sequence),
                 0,
                 0,
                 0,
                 0,
                 0x50,
                 flags,
                 0xFF,
                 0xFF,
                 0,
                 0,
                 0,
                 0};
    std::copy(payload.begin(), payload.end(), std::back_inserter(tcp));
    return tcp;
}

Bytes Ipv4(const Bytes& tcp, std::uint16_t fragment = 0, std::uint8_t protocol = 6) {
    const auto total = static_cast<std::uint16_t>(20 + tcp.size());
    Bytes ip = {0x45,
                0,
                std::uint8_t(total >> 8),
                std::uint8_t(total),
                0,
                0,
                std::uint8_t(fragment >> 8),
                std::uint8_t(fragment),
                64,
                protocol,
                0,
                0,
                127,
                0,
                0,
                1,
                127,
                0,
                0,
                9};
    std::copy(tcp.begin(), tcp.end(), std::back_inserter(ip));
    return ip;
}

// From `from` (::1 when empty) to ::1.
Bytes Ipv6(const Bytes& tcp, Bytes from = {}) {
    if (from.empty()) {
        from.assign(15, 0);
        from.push_back(1);
    }
    const auto length = static_cast<std::uint16_t>(tcp.size());
    Bytes ip = {0x60, 0, 0, 0, std::uint8_t(length >> 8), std::uint8_t(length), 6, 64};
    for (const std::uint8_t byte : from) ip.push_back(byte);
    for (int i = 0; i < 15; ++i) ip.push_back(0);
    ip.push_back(1);
    std::copy(tcp.begin(), tcp.end(), std::back_inserter(ip));
    return ip;
}

Bytes Ethernet(std::vector<std::uint16_t> types, const Bytes& ip) {
    Bytes frame(12, 0);
    for (std::size_t i = 0; i < types.size(); ++i) {
        frame.push_back(std::uint8_t(types[i] >> 8));
        frame.push_back(std::uint8_t(types[i]));
        if (i + 1 < types.size()) frame.insert(frame.end(), {0, 5});  // the VLAN tag's id
    }
    frame.insert(frame.end(), ip.begin(), ip.end());
    return frame;
}

TEST(DecodeSegment, FindsTheSegmentInEveryLinkLayerACaptureComesIn) {
    const Bytes payload = {0, 1, 0, 0, 0, 6, 1, 3};
    const Bytes tcp = Tcp(40000, 502, 77, 0x18, payload);
    const Bytes ip = Ipv4(tcp);
    Bytes null = {2, 0, 0, 0};
    null.insert(null.end(), ip.begin(), ip.end());
    Bytes sll(14, 0);
    sll.insert(sll.end(), {0x08, 0x00});
    sll.insert(sll.end(), ip.begin(), ip.end());
    Bytes padded = Ethernet({0x0800}, ip);
    padded.insert(padded.end(), 6, 0xEE);  // the padding of a short Ethernet frame
    const struct {
        const char* what;
        LinkType link;
        Bytes packet;
        const char* from;
    } cases[] = {
        {"Ethernet", LinkType::Ethernet, Ethernet({0x0800}, ip), "127.0.0.1"},
        {"Ethernet, padded", LinkType::Ethernet, padded, "127.0.0.1"},
        {"802.1Q", LinkType::Ethernet, Ethernet({0x8100, 0x0800}, ip), "127.0.0.1"},
        {"IPv6", LinkType::Ethernet, Ethernet({0x86DD}, Ipv6(tcp)), "[::1]"},
        {"BSD loopback", LinkType::Null, null, "127.0.0.1"},
        {"Linux any", LinkType::LinuxSll, sll, "127.0.0.1"},
        {"raw IP", LinkType::Raw, ip, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const auto s = DecodeSegment(c.link, c.packet);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->from, (Endpoint{c.from, 40000})) << c.what;
        EXPECT_EQ(s->to.port, 502) << c.what;
        EXPECT_EQ(s->sequence, 77u) << c.what;
        EXPECT_EQ(Bytes(s->payload.begin(), s->payload.end()), payload) << c.what;
    }
}

TEST(DecodeSegment, AnIpv6AddressIsWrittenAsRfc5952WritesIt) {
    const Bytes tcp = Tcp(40000, 502, 77, 0x18, {});
    const auto words = [](std::initializer_list<unsigned> w) {
        Bytes address;
        for (const unsigned word : w)
            address.insert(address.end(), {std::uint8_t(word >> 8), std::uint8_t(word)});
        return address;
    };
    const struct {
        Bytes address;
        const char* text;
    } cases[] = {
        {words({0, 0, 0, 0, 0, 0, 0, 0}), "[::]"},
        {words({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "[2001:db8::1]"},
        {words({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "[2001:db8:0:1:1:1:1:1]"},  // one zero stays
        {words({1, 0, 0, 2, 0, 0, 0, 3}), "[1:0:0:2::3]"},                     // the longest run
        {words({0xfe80, 0, 0, 0xa, 0, 0, 0xb, 0}), "[fe80::a:0:0:b:0]"},       // the first of two
        {words({0, 0, 0, 0, 0, 0xffff, 0x7f00, 0x0001}), "[::ffff:127.0.0.1]"},
        {words({0xABCD, 0, 0, 0, 0, 0, 0, 0}), "[abcd::]"},
    };
    for (const auto& c : cases) {
        const auto s = DecodeSegment(LinkType::Raw, Ipv6(tcp, c.address));
        ASSERT_TRUE(s) << c.text;
        EXPECT_EQ(s->from.address, c.text);
    }
}

TEST(DecodeSegment, AUdpDatagramIsItsPayloadBetweenItsPorts) {
    const Bytes request = {0, 7, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1};
    Bytes udp = {0xC3, 0x50, 0x01, 0xF6, 0, 8 + 12, 0, 0};
    udp.insert(udp.end(), request.begin(), request.end());
    Bytes padded = Ethernet({0x0800}, Ipv4(udp, 0, 17));
    padded.insert(padded.end(), 6, 0);  // Ethernet's padding is no payload
    const auto s = DecodeSegment(LinkType::Ethernet, padded);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->udp);
    EXPECT_EQ(s->from.text(), "127.0.0.1:50000");
    EXPECT_EQ(s->to.text(), "127.0.0.9:502");
    EXPECT_EQ(Bytes(s->payload.begin(), s->payload.end()), request);
    Bytes past = udp;
    past[5] += 1;  // a UDP length past the IP packet
    EXPECT_FALSE(DecodeSegment(LinkType::Raw, Ipv4(past, 0, 17)));
    EXPECT_FALSE(DecodeSegment(LinkType::Raw, Ipv4({0, 1, 2}, 0, 17)));
}

TEST(DecodeSegment, WhatIsNoWholeTcpSegmentIsNone) {
    const Bytes ip = Ipv4(Tcp(1, 502, 0, 0x02, {}));
    Bytes icmp = ip;
    icmp[9] = 1;
    Bytes longer = ip;
    longer[3] += 4;  // an IP length past the packet
    Bytes cut = Ethernet({0x0800}, ip);
    cut.pop_back();
    const Bytes cases[] = {{},
                           Ethernet({0x0806}, ip),  // ARP
                           Ethernet({0x0800}, icmp),
                           Ethernet({0x0800}, Ipv4(Tcp(1, 502, 0, 0, {}), 0x2000)),  // fragment
                           Ethernet({0x0800}, longer),
                           cut};
    for (const Bytes& packet : cases) EXPECT_FALSE(DecodeSegment(LinkType::Ethernet, packet));
}

}  // namespace
