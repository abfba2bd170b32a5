#include "capture/line_sniffer.h"

#include <gtest/gtest.h>

namespace {

using namespace plcmodbus::capture;
using plcmodbus::protocol::EncodeFrame;
using plcmodbus::protocol::FrameFormat;
using Bytes = std::vector<std::uint8_t>;

const Bytes kRead = {3, 0x08, 0x00, 0, 2};  // %QW0, %QW2
const Bytes kAnswer = {3, 4, 0x04, 0xD2, 0, 7};
const Micros kSilence(2000);

Bytes Frame(FrameFormat format, std::uint8_t unit, const Bytes& pdu) {
    return EncodeFrame(format, {0, unit, pdu});
}

struct Tap {
    explicit Tap(FrameFormat format = FrameFormat::Rtu)
        : sniffer(format, kSilence, Micros(100'000), "/dev/ttyS1") {}
    void hear(long long at, const Bytes& bytes) { sniffer.bytes(Micros(at), bytes, heard); }
    LineSniffer sniffer;
    std::vector<Heard> heard;
};

TEST(LineSniffer, CutsFramesByTheirLengthAndPairsEachAnswerWithItsRequest) {
    for (const FrameFormat format : {FrameFormat::Rtu, FrameFormat::Ascii}) {
        Tap tap(format);
        // Request and answer with no silence between them, the request in two pieces.
        const Bytes request = Frame(format, 1, kRead);
        Bytes both(request.begin() + 3, request.end());
        const Bytes answer = Frame(format, 1, kAnswer);
        both.insert(both.end(), answer.begin(), answer.end());
        tap.hear(1000, Bytes(request.begin(), request.begin() + 3));
        tap.hear(1500, both);
        ASSERT_EQ(tap.heard.size(), 1u);
        EXPECT_EQ(tap.heard[0].request, kRead);
        EXPECT_EQ(tap.heard[0].answer, kAnswer);
        EXPECT_EQ(tap.heard[0].unit, 1);
        EXPECT_EQ(tap.heard[0].server, "/dev/ttyS1");
    }
}

TEST(LineSniffer, ANewRequestEndsTheOneThatGotNoAnswer) {
    Tap tap;
    tap.hear(0, Frame(FrameFormat::Rtu, 2, kRead));
    tap.hear(50'000, Frame(FrameFormat::Rtu, 1, kRead));
    tap.hear(60'000, Frame(FrameFormat::Rtu, 1, kAnswer));
    ASSERT_EQ(tap.heard.size(), 2u);
    EXPECT_EQ(tap.heard[0].unit, 2);
    EXPECT_FALSE(tap.heard[0].answer);
    EXPECT_EQ(tap.heard[1].latency, Micros(10'000));

    // An answer from another unit than the one asked is no answer to it.
    Tap other;
    other.hear(0, Frame(FrameFormat::Rtu, 1, kRead));
    other.hear(10'000, Frame(FrameFormat::Rtu, 5, kAnswer));
    other.sniffer.finish(other.heard);
    ASSERT_EQ(other.heard.size(), 2u);
    EXPECT_TRUE(other.heard[0].request.empty());
    EXPECT_FALSE(other.heard[1].answer);
}

TEST(LineSniffer, NoiseAndCutFramesAreSkippedAndReported) {
    Tap tap;
    Bytes noisy = {0x00, 0xFF, 0x13};
    const Bytes request = Frame(FrameFormat::Rtu, 1, kRead);
    noisy.insert(noisy.end(), request.begin(), request.end());
    tap.hear(0, noisy);
    tap.hear(10'000, Frame(FrameFormat::Rtu, 1, kAnswer));
    // A frame that the silence cuts short.
    tap.hear(30'000, Bytes(request.begin(), request.begin() + 5));
    tap.sniffer.idle(Micros(40'000), tap.heard);
    ASSERT_EQ(tap.heard.size(), 3u);
    EXPECT_EQ(tap.heard[0].problem.substr(0, 33), "3 bytes are no Modbus RTU frame: ");
    EXPECT_EQ(tap.heard[1].answer, kAnswer);
    EXPECT_EQ(tap.heard[2].problem, "5 bytes are no Modbus RTU frame: cut short");
}

TEST(LineSniffer, ABroadcastWantsNoAnswer) {
    Tap tap;
    tap.hear(0, Frame(FrameFormat::Rtu, 0, {6, 0x08, 0x00, 0, 1}));
    ASSERT_EQ(tap.heard.size(), 1u);
    EXPECT_EQ(tap.heard[0].unit, 0);
    EXPECT_FALSE(tap.heard[0].answer);
}

}  // namespace
