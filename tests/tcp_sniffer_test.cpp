#include "capture/tcp_sniffer.h"

#include <gtest/gtest.h>

#include "protocol/frames.h"

namespace {

using namespace plcmodbus::capture;
using plcmodbus::protocol::EncodeFrame;
using plcmodbus::protocol::FrameFormat;
using Bytes = std::vector<std::uint8_t>;

const Endpoint kClient{"127.0.0.1", 40000}, kServer{"127.0.0.9", 502};
const Bytes kRead = {3, 0x08, 0x00, 0, 1};  // %QW0
const Bytes kAnswer = {3, 2, 0x04, 0xD2};   // 1234
const Bytes kOtherRead = {4, 0, 0, 0, 1};   // %IW0
const Bytes kOtherAnswer = {4, 2, 0, 7};

Bytes Mbap(std::uint16_t transaction, const Bytes& pdu) {
    return EncodeFrame(FrameFormat::Mbap, {transaction, 1, pdu});
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both directions of one connection, numbered from 1 after their handshakes.
class Connection {
public:
    Connection() : sniffer_(502, std::chrono::milliseconds(1000)) {
        send(true, 0, {}, true);
        send(false, 0, {}, true);
    }
    void send(bool request, std::uint32_t at, const Bytes& bytes, bool syn = false) {
        Segment s;
        s.from = request ? kClient : kServer;
        s.to = request ? kServer : kClient;
        s.sequence = at;
        s.syn = syn;
        s.payload = bytes;
        sniffer_.segment(Micros(time_ += 100), s, heard);
    }
    TcpSniffer sniffer_;
    std::vector<Heard> heard;
    long long time_ = 0;
};

TEST(TcpSniffer, PairsEachAnswerWithItsTransactionHoweverTheSegmentsCut) {
    Connection c;
    const Bytes requests = Joined(Mbap(7, kRead), Mbap(8, kOtherRead));
    // The requests: one frame over two segments, the second in the same segment as the rest.
    c.send(true, 1, Bytes(requests.begin(), requests.begin() + 5));
    c.send(true, 6, Bytes(requests.begin() + 5, requests.end()));
    // Their answers, pipelined in one segment, the second transaction's first.
    c.send(false, 1, Joined(Mbap(8, kOtherAnswer), Mbap(7, kAnswer)));
    ASSERT_EQ(c.heard.size(), 2u);
    EXPECT_EQ(c.heard[0].request, kOtherRead);
    EXPECT_EQ(c.heard[0].answer, kOtherAnswer);
    EXPECT_EQ(c.heard[1].request, kRead);
    EXPECT_EQ(c.heard[1].answer, kAnswer);
    EXPECT_EQ(c.heard[1].latency, Micros(100));  // from the segment that completed it
    EXPECT_EQ(c.heard[1].client, "127.0.0.1:40000");
    EXPECT_EQ(c.heard[1].server, "127.0.0.9:502");
}

TEST(TcpSniffer, ARequestWithoutItsAnswerIsHeardAsSuch) {
    Connection c;
    c.send(true, 1, Mbap(1, kRead));
    c.sniffer_.expire(Micros(500), c.heard);
    EXPECT_TRUE(c.heard.empty());  // not yet past its timeout
    c.sniffer_.expire(Micros(2'000'000), c.heard);
    ASSERT_EQ(c.heard.size(), 1u);
    EXPECT_FALSE(c.heard[0].answer);

    // An answer for a transaction nobody asked is never taken for another's.
    Connection d;
    d.send(true, 1, Mbap(1, kRead));
    d.send(false, 1, Mbap(2, kAnswer));
    d.sniffer_.finish(d.heard);
    ASSERT_EQ(d.heard.size(), 2u);
    EXPECT_TRUE(d.heard[0].request.empty());
    EXPECT_EQ(d.heard[1].request, kRead);
    EXPECT_FALSE(d.heard[1].answer);
}

TEST(TcpSniffer, BytesThatAreNoModbusAndBytesTheCaptureLostAreReportedAndSkipped) {
    Connection c;
    const Bytes junk = {'G', 'E', 'T', ' ', '/', 0, 0, 0, 0, 0, 0};
    c.send(true, 1, Joined(junk, Mbap(1, kRead)));
    c.send(false, 1, Mbap(1, kAnswer));
    ASSERT_EQ(c.heard.size(), 2u);
    EXPECT_EQ(c.heard[0].problem,
              "11 bytes from the client are not Modbus TCP: not Modbus (protocol id)");
    EXPECT_EQ(c.heard[1].answer, kAnswer);

    // A frame cut by a hole in the capture is lost with it; the next is heard, once its
    // answer shows that the hole will not be filled.
    Connection d;
    const Bytes first = Mbap(1, kRead), second = Mbap(2, kOtherRead);
    d.send(true, 1, Bytes(first.begin(), first.begin() + 4));
    d.send(true, 1 + static_cast<std::uint32_t>(first.size()), second);
    d.send(false, 1, Mbap(2, kOtherAnswer));
    ASSERT_EQ(d.heard.size(), 2u);
    EXPECT_EQ(d.heard[0].problem, "8 bytes from the client are missing from the capture");
    EXPECT_EQ(d.heard[1].answer, kOtherAnswer);
}

TEST(TcpSniffer, WaitingRequestsAreBounded) {
    Connection c;
    std::uint32_t at = 1;
    for (std::uint16_t t = 0; t <= TcpSniffer::kMostWaiting; ++t) {
        const Bytes frame = Mbap(t, kRead);
        c.send(true, at, frame);
        at += static_cast<std::uint32_t>(frame.size());
    }
    ASSERT_EQ(c.heard.size(), 1u);  // the oldest, given up
    EXPECT_FALSE(c.heard[0].answer);
}

}  // namespace
