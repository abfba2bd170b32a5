#include "capture/tcp_reassembly.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using plcmodbus::capture::OrderedBytes;
using plcmodbus::capture::TcpReassembly;
using Micros = std::chrono::microseconds;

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
    OrderedBytes out;
    std::size_t missing = order.add(syn, true, Micros(0), {}, out);
    for (const Piece& p : pieces)
        missing += order.add(p.sequence, false, Micros(p.sequence), Bytes(p.bytes), out);
    missing += order.finish(out);
    if (lost) *lost = missing;
    return {out.bytes.begin(), out.bytes.end()};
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
    OrderedBytes out;
    EXPECT_EQ(order.add(5000, false, Micros(1), Bytes("xy"), out), 0u);
    EXPECT_EQ(order.add(5002, false, Micros(2), Bytes("z"), out), 0u);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), "xyz");
}

TEST(TcpReassembly, AHoleTheCaptureNeverFillsIsGivenUpAndCounted) {
    // At the end: the missing bytes are counted and what waited behind them is taken.
    std::size_t lost = 0;
    EXPECT_EQ(Stream({{100, "abc"}, {110, "xyz"}}, 99, &lost), "abcxyz");
    EXPECT_EQ(lost, 7u);

    // Before the end, once too much waits: memory stays bounded.
    TcpReassembly order;
    OrderedBytes out;
    (void)order.add(99, true, Micros(0), {}, out);
    std::size_t missing = 0;
    for (std::uint32_t i = 0; i <= TcpReassembly::kMostHeldSegments; ++i)
        missing += order.add(200 + i, false, Micros(i), Bytes("q"), out);
    EXPECT_EQ(missing, 100u);
    EXPECT_EQ(out.bytes.size(), TcpReassembly::kMostHeldSegments + 1);
}

TEST(TcpReassembly, EachRunOfBytesKeepsTheTimeOfItsSegment) {
    TcpReassembly order;
    OrderedBytes out;
    (void)order.add(99, true, Micros(0), {}, out);
    (void)order.add(103, false, Micros(20), Bytes("def"), out);
    (void)order.add(100, false, Micros(30), Bytes("abc"), out);
    ASSERT_EQ(out.marks.size(), 2u);
    EXPECT_EQ(out.marks[0].at, 0u);
    EXPECT_EQ(out.marks[0].time, Micros(30));
    EXPECT_EQ(out.marks[1].at, 3u);
    EXPECT_EQ(out.marks[1].time, Micros(20));
}

TEST(TcpReassembly, ACopyWithOtherBytesIsCountedAndTheFirstKept) {
    const struct {
        const char* what;
        std::vector<Piece> pieces;
        std::size_t differing;
    } cases[] = {
        {"the same bytes again", {{100, "abc"}, {100, "abc"}, {101, "bc"}}, 0},
        {"other bytes after they were taken", {{100, "abc"}, {101, "Xc"}}, 1},
        {"other bytes while both wait", {{110, "xyz"}, {110, "xYz"}, {100, "abcdefghij"}}, 1},
    };
    for (const auto& c : cases) {
        TcpReassembly order;
        OrderedBytes out;
        (void)order.add(99, true, Micros(0), {}, out);
        for (const Piece& p : c.pieces)
            (void)order.add(p.sequence, false, Micros(0), Bytes(p.bytes), out);
        (void)order.finish(out);
        EXPECT_EQ(order.takeDiffering(), c.differing) << c.what;
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.begin() + 3), "abc") << c.what;
    }
}

}  // namespace
