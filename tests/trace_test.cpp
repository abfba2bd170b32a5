#include "protocol/trace.h"

#include <gtest/gtest.h>

namespace plcmodbus::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Trace, FramesSayWhatTheyMeanInPlcTerms) {
    struct Case {
        FrameFormat format;
        Direction direction;
        Bytes bytes;
        const char* text;
    };
    const Bytes read = EncodeFrame(FrameFormat::Rtu, {0, 1, {3, 0x08, 0x00, 0, 2}});
    Bytes badCrc = read;
    badCrc.back() ^= 1;
    const Case cases[] = {
        {FrameFormat::Rtu, Direction::Request, read, "unit 1 read 03 2049-2050 (%QW0..%QW2)"},
        {FrameFormat::Mbap, Direction::Answer,
         EncodeFrame(FrameFormat::Mbap, {7, 1, {3, 4, 0x04, 0xD2, 0x16, 0x2E}}),
         "unit 1 -> 04D2 162E"},
        {FrameFormat::Mbap, Direction::Answer, EncodeFrame(FrameFormat::Mbap, {7, 1, {0x83, 2}}),
         "unit 1 exception 2: illegal data address"},
        {FrameFormat::Rtu, Direction::Answer, EncodeFrame(FrameFormat::Rtu, {0, 1, {1, 1, 0x05}}),
         "unit 1 -> bits 10100000"},
        {FrameFormat::Ascii, Direction::Request,
         EncodeFrame(FrameFormat::Ascii, {0, 1, {6, 0x08, 0x00, 0x04, 0xD2}}),
         "unit 1 write 06 2049 (%QW0) = 1234"},
        {FrameFormat::Rtu, Direction::Request, badCrc, "CRC"},
        {FrameFormat::Rtu, Direction::Request, Bytes(read.begin(), read.begin() + 5), "cut short"},
    };
    for (const Case& c : cases) {
        const std::string text = TraceText(c.format, c.direction, c.bytes);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    // Bytes in hex for the binary framings, the frame's own characters for ASCII.
    EXPECT_EQ(TraceText(FrameFormat::Rtu, Direction::Request, read).substr(0, 17),
              "01 03 08 00 00 02");
    EXPECT_TRUE(TraceText(FrameFormat::Ascii, Direction::Request,
                          EncodeFrame(FrameFormat::Ascii, {0, 1, {3, 0x08, 0x00, 0, 2}}))
                    .starts_with(":010308000002F2  unit 1"));
}

}  // namespace
}  // namespace plcmodbus::protocol
