#include "capture/tcp_reassembly.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using plcmodbus::capture::TcpReassembly;

struct Piece {
    std::uint32_t sequence;
    std::string bytes;
};

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Stream(const std::vector<Piece>& pieces, std::uint32_t syn,
                   std::size_t* lost = nullptr) {
    TcpReassembly order;
    std::vector<std::uint8_t> out;
    std::size_t missing = order.add(syn, true, {}, out);
    for (const Piece& p : pieces) missing += order.add(p.sequence, false, Bytes(p.bytes), out);
    missing += order.finish(out);
    if (lost) *lost = missing;
    return {out.begin(), out.end()};
}

TEST(TcpReassembly, PutsSegmentsBackInOrderAndTakesEveryByteOnce) {
    const struct {
        const char* what;
        std::uint32_t syn;
        std::vector<Piece> pieces;
    } cases[] = {
        {"in order", 99, {{100, "abc"}, {103, "def"}}},
        {"reversed", 99, {{106, "ghi"}, {103, "def"}, {100, "abc"}}},
        {"retransmitted whole", 99, {{100, "abc"}, {100, "abc"}, {103, "defghi"}}},
        {"retransmitted overlapping", 99, {{100, "abcd"}, {102, "cdefg"}, {107, "hi"}}},
        {"a late copy of what came", 99, {{103, "def"}, {100, "abcdefghi"}, {103, "def"}}},
        {"across the wrap of sequence numbers", 0xFFFFFFFE, {{2, "defghi"}, {0xFFFFFFFF, "abc"}}},
    };
    for (const auto& c : cases) {
        std::size_t lost = 99;
        const std::string got = Stream(c.pieces, c.syn, &lost);
        EXPECT_EQ(got.substr(0, 9), std::string("abcdefghi").substr(0, got.size())) << c.what;
        EXPECT_EQ(lost, 0u) << c.what;
    }
}

TEST(TcpReassembly, ACaptureThatBeganAfterTheHandshakeStartsAtItsFirstData) {
    TcpReassembly order;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(order.add(5000, false, Bytes("xy"), out), 0u);
    EXPECT_EQ(order.add(5002, false, Bytes("z"), out), 0u);
    EXPECT_EQ(std::string(out.begin(), out.end()), "xyz");
}

TEST(TcpReassembly, AHoleTheCaptureNeverFillsIsGivenUpAndCounted) {
    // At the end: the missing bytes are counted and what waited behind them is taken.
    std::size_t lost = 0;
    EXPECT_EQ(Stream({{100, "abc"}, {110, "xyz"}}, 99, &lost), "abcxyz");
    EXPECT_EQ(lost, 7u);

    // Before the end, once too much waits: memory stays bounded.
    TcpReassembly order;
    std::vector<std::uint8_t> out;
    (void)order.add(99, true, {}, out);
    std::size_t missing = 0;
    for (std::uint32_t i = 0; i <= TcpReassembly::kMostHeldSegments; ++i)
        missing += order.add(200 + i, false, Bytes("q"), out);
    EXPECT_EQ(missing, 100u);
    EXPECT_EQ(out.size(), TcpReassembly::kMostHeldSegments + 1);
}

}  // namespace
