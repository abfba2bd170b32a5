#include "protocol/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plcmodbus;
using namespace plcmodbus::protocol;

namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

TEST(Request, FramesByTheMbapHeader) {
    const Bytes request{0, 1, 0, 0, 0, 6, 1, 3, 8, 0, 0, 1};
    EXPECT_EQ(NextTcpFrame(Bytes(request.begin(), request.begin() + 6)).status,
              FrameStatus::Incomplete);
    EXPECT_EQ(NextTcpFrame(Bytes(request.begin(), request.end() - 1)).status,
              FrameStatus::Incomplete);
    const Frame whole = NextTcpFrame(request);
    EXPECT_EQ(whole.status, FrameStatus::Complete);
    EXPECT_EQ(whole.length, 12u);
    EXPECT_EQ(NextTcpFrame(Bytes{0, 1, 0, 7, 0, 6, 1, 3}).status, FrameStatus::Broken);  // protocol
    EXPECT_EQ(NextTcpFrame(Bytes{0, 1, 0, 0, 0, 1, 1}).status, FrameStatus::Broken);  // no function
    EXPECT_EQ(NextTcpFrame(Bytes{0, 1, 0, 0, 1, 0, 1}).status, FrameStatus::Broken);  // 256 bytes
}

TEST(Request, ServesOnlyWhereThePlcHasData) {
    const struct {
        const char* what;
        Bytes pdu;
        Verdict verdict;
        int exception;
    } cases[] = {
        {"holding registers of the outputs", {3, 0x08, 0x00, 0, 125}, Verdict::Serve, 0},
        {"the last holding register", {3, 0xFF, 0xFF, 0, 1}, Verdict::Serve, 0},
        {"the first input register", {4, 0, 0, 0, 1}, Verdict::Serve, 0},
        {"2000 discrete inputs", {2, 0, 0, 0x07, 0xD0}, Verdict::Serve, 0},
        {"a holding register below the outputs", {3, 0x07, 0xFF, 0, 1}, Verdict::Exception, 2},
        {"a coil below the outputs", {1, 0, 0, 0, 1}, Verdict::Exception, 2},
        {"past 65536", {3, 0xFF, 0xFF, 0, 2}, Verdict::Exception, 2},
        {"126 registers", {3, 0x08, 0x00, 0, 126}, Verdict::Exception, 3},
        {"no registers", {4, 0, 0, 0, 0}, Verdict::Exception, 3},
        {"a coil written as 0x1234", {5, 0x08, 0x00, 0x12, 0x34}, Verdict::Exception, 3},
        {"a register written", {6, 0x08, 0x00, 0x04, 0xD2}, Verdict::Serve, 0},
        {"two registers written", {16, 0x08, 0x00, 0, 2, 4, 0, 1, 0, 2}, Verdict::Serve, 0},
        {"nine coils written", {15, 0x08, 0x00, 0, 9, 2, 0x0D, 0x01}, Verdict::Serve, 0},
        {"a byte count that disagrees", {16, 0x08, 0x00, 0, 2, 2, 0, 1}, Verdict::Exception, 3},
        {"an unknown function", {43, 14, 1, 0}, Verdict::Exception, 1},
        {"a read one byte short", {3, 0x08, 0x00, 0}, Verdict::Drop, 0},
        {"a write multiple cut short", {16, 0x08, 0x00, 0, 2, 4, 0, 1}, Verdict::Drop, 0},
        {"an exception code as a function", {0x83, 0, 0, 0, 1}, Verdict::Drop, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RequestCheck check = CheckRequest(c.pdu);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(static_cast<int>(check.exception), c.exception);
    }
    const RequestCheck coils = CheckRequest(Bytes{15, 0x08, 0x00, 0, 9, 2, 0x0D, 0x01});
    EXPECT_EQ(coils.summary.values, (std::vector<std::uint16_t>{1, 0, 1, 1, 0, 0, 0, 0, 1}));
}

TEST(Request, LogLinesSpeakPlcAddresses) {
    EXPECT_EQ(DescribeRequest("127.0.0.1:50412", 1, CheckRequest(Bytes{3, 0x08, 0x00, 0, 3})),
              "127.0.0.1:50412 unit 1 read 03 2049-2051 (%QW0..%QW4)");
    EXPECT_EQ(DescribeRequest("127.0.0.1:50412", 1, CheckRequest(Bytes{5, 0x08, 0x0F, 0xFF, 0})),
              "127.0.0.1:50412 unit 1 write 05 2064 (%QX1.7) = 1");
    EXPECT_EQ(DescribeRequest("p", 7, CheckRequest(Bytes{3, 0, 0, 0, 1})),
              "p unit 7 read 03 1 (-) -> exception 2: illegal data address");
}
