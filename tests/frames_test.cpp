// The frame codecs against frames as the wire carries them: good ones in each format and
// direction, and the bad CRC, bad LRC, short, long and malformed ones.
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plcmodbus::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Frames, EachFormatWritesTheFrameTheWireCarries) {
    // Read holding registers 0x0800, two of them, from unit 1.
    const Adu read{7, 1, {0x03, 0x08, 0x00, 0x00, 0x02}};
    EXPECT_EQ(EncodeFrame(FrameFormat::Mbap, read),
              (Bytes{0, 7, 0, 0, 0, 6, 1, 0x03, 0x08, 0x00, 0x00, 0x02}));
    EXPECT_EQ(EncodeFrame(FrameFormat::Rtu, read),
              (Bytes{1, 0x03, 0x08, 0x00, 0x00, 0x02, 0xC6, 0x6B}));  // as pymodbus has it
    EXPECT_EQ(EncodeFrame(FrameFormat::Ascii, read), Text(":010308000002F2\r\n"));
    // The serial line's classic example, unit 17 reading three registers: 76 87 on the wire.
    EXPECT_EQ(RtuCrc(Bytes{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}), 0x8776);
}

TEST(Frames, DecodingFindsTheFirstFrameOrSaysWhy) {
    const Adu read{0, 1, {0x03, 0x08, 0x00, 0x00, 0x02}};
    const Bytes rtu = EncodeFrame(FrameFormat::Rtu, read);
    Bytes badCrc = rtu;
    badCrc.back() ^= 1;
    Bytes twoFrames = rtu;
    twoFrames.insert(twoFrames.end(), rtu.begin(), rtu.end());
    const Bytes answer = EncodeFrame(FrameFormat::Rtu, {0, 1, {0x03, 0x04, 0x04, 0xD2, 0, 7}});
    const Bytes exception = EncodeFrame(FrameFormat::Rtu, {0, 1, {0x83, 0x02}});
    const Bytes identification =
        EncodeFrame(FrameFormat::Rtu, {0,
                                       1,
                                       {0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02,  // two objects
                                        0x00, 0x03, 'A', 'c', 'm', 0x01, 0x02, 'P', '1'}});
    struct Case {
        const char* what;
        FrameFormat format;
        Direction direction;
        Bytes stream;
        FrameState state;
        std::size_t length;
        Bytes pdu;
    };
    const Case cases[] = {
        {"an RTU request", FrameFormat::Rtu, Direction::Request, rtu, FrameState::Complete, 8,
         read.pdu},
        {"the first of two", FrameFormat::Rtu, Direction::Request, twoFrames, FrameState::Complete,
         8, read.pdu},
        {"half of one",
         FrameFormat::Rtu,
         Direction::Request,
         Bytes(rtu.begin(), rtu.begin() + 5),
         FrameState::Incomplete,
         0,
         {}},
        {"a wrong CRC", FrameFormat::Rtu, Direction::Request, badCrc, FrameState::Broken, 8, {}},
        {"an unknown function",
         FrameFormat::Rtu,
         Direction::Request,
         {1, 0x64, 0, 0},
         FrameState::Broken,
         1,
         {}},
        {"an RTU answer, by its byte count",
         FrameFormat::Rtu,
         Direction::Answer,
         answer,
         FrameState::Complete,
         9,
         {0x03, 0x04, 0x04, 0xD2, 0, 7}},
        {"an exception",
         FrameFormat::Rtu,
         Direction::Answer,
         exception,
         FrameState::Complete,
         5,
         {0x83, 0x02}},
        {"device identification, object by object", FrameFormat::Rtu, Direction::Answer,
         identification, FrameState::Complete, identification.size(),
         Bytes(identification.begin() + 1, identification.end() - 2)},
        {"identification cut inside its objects",
         FrameFormat::Rtu,
         Direction::Answer,
         Bytes(identification.begin(), identification.begin() + 12),
         FrameState::Incomplete,
         0,
         {}},
        {"an ASCII frame", FrameFormat::Ascii, Direction::Request, Text(":010308000002F2\r\n"),
         FrameState::Complete, 17, read.pdu},
        {"lower-case digits", FrameFormat::Ascii, Direction::Request, Text(":010308000002f2\r\n"),
         FrameState::Complete, 17, read.pdu},
        {"a wrong LRC",
         FrameFormat::Ascii,
         Direction::Request,
         Text(":010308000002F3\r\n"),
         FrameState::Broken,
         17,
         {}},
        {"no end yet",
         FrameFormat::Ascii,
         Direction::Request,
         Text(":0103080000"),
         FrameState::Incomplete,
         0,
         {}},
        {"noise before the colon",
         FrameFormat::Ascii,
         Direction::Request,
         Text("xy:010308000002F2\r\n"),
         FrameState::Broken,
         2,
         {}},
        {"an odd number of digits",
         FrameFormat::Ascii,
         Direction::Request,
         Text(":01030800002F2\r\n"),
         FrameState::Broken,
         16,
         {}},
        {"no hex digit",
         FrameFormat::Ascii,
         Direction::Request,
         Text(":0103080000G2F2\r\n"),
         FrameState::Broken,
         17,
         {}},
        {"an endless line",
         FrameFormat::Ascii,
         Direction::Request,
         Text(":" + std::string(600, '0')),
         FrameState::Broken,
         601,
         {}},
        {"MBAP", FrameFormat::Mbap, Direction::Request, EncodeFrame(FrameFormat::Mbap, read),
         FrameState::Complete, 12, read.pdu},
        {"MBAP of another protocol",
         FrameFormat::Mbap,
         Direction::Request,
         {0, 1, 0, 1, 0, 6, 1, 3, 8, 0, 0, 2},
         FrameState::Broken,
         0,
         {}},
        {"MBAP longer than any frame",
         FrameFormat::Mbap,
         Direction::Request,
         {0, 1, 0, 0, 1, 0, 1, 3},
         FrameState::Broken,
         0,
         {}},
        {"MBAP header alone",
         FrameFormat::Mbap,
         Direction::Request,
         {0, 1, 0, 0, 0, 6, 1},
         FrameState::Incomplete,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedFrame frame = DecodeFrame(c.format, c.direction, c.stream);
        EXPECT_EQ(frame.state, c.state) << frame.problem;
        EXPECT_EQ(frame.length, c.length);
        if (c.state == FrameState::Complete) {
            EXPECT_EQ(frame.adu.unit, 1);
            EXPECT_EQ(frame.adu.pdu, c.pdu);
        } else if (c.state == FrameState::Broken) {
            EXPECT_FALSE(frame.problem.empty());
        }
    }
}

// Whatever a frame holds, each format gives it back as it was written.
TEST(Frames, EveryFormatReadsBackWhatItWrote) {
    const Adu answers[] = {{3, 247, {0x03, 0x02, 0xFF, 0xFF}},
                           {65535, 0, {0x90, 0x04}},
                           {1, 1, Bytes{0x10, 0x08, 0x00, 0x00, 0x7B}}};
    for (const Adu& adu : answers) {
        for (const FrameFormat format : {FrameFormat::Mbap, FrameFormat::Rtu, FrameFormat::Ascii}) {
            const Bytes frame = EncodeFrame(format, adu);
            const DecodedFrame back = DecodeFrame(format, Direction::Answer, frame);
            ASSERT_EQ(back.state, FrameState::Complete) << back.problem;
            EXPECT_EQ(back.length, frame.size());
            EXPECT_EQ(back.adu.unit, adu.unit);
            EXPECT_EQ(back.adu.pdu, adu.pdu);
            if (format == FrameFormat::Mbap) {
                EXPECT_EQ(back.adu.transaction, adu.transaction);
            }
        }
    }
}

}  // namespace
}  // namespace plcmodbus::protocol
