#include "capture/tcp_sniffer.h"

#include <gtest/gtest.h>

#include "capture/request_order.h"
#include "protocol/frames.h"

namespace {

using namespace plcmodbus::capture;
using plcmodbus::protocol::EncodeFrame;
using plcmodbus::protocol::FrameFormat;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

const Endpoint kClient{"127.0.0.1", 40000}, kServer{"127.0.0.9", 502};
const Bytes kRead = {3, 0x08, 0x00, 0, 1};  // %QW0
const Bytes kAnswer = {3, 2, 0x04, 0xD2};   // 1234
const Bytes kOtherRead = {4, 0, 0, 0, 1};   // %IW0
const Bytes kOtherAnswer = {4, 2, 0, 7};
const Bytes kWrite = {6, 0x08, 0x00, 0, 9};  // %QW0 := 9, echoed as it is

Bytes Mbap(std::uint16_t transaction, const Bytes& pdu) {
    return EncodeFrame(FrameFormat::Mbap, {transaction, 1, pdu});
}

Bytes Joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both directions of one connection, each stream numbered on from 1 after its handshake;
// each segment 100 µs after the one before unless told when.
class Connection {
public:
    explicit Connection(TcpSniffSettings settings = {}, Endpoint client = kClient)
        : sniffer_(settings), client_(client) {
        open();
    }
    void open() {
        next_[0] = next_[1] = 1;
        segment(true, 0, {}, true);
        segment(false, 0, {}, true);
    }
    // The next bytes of a stream, in order.
    void send(bool request, const Bytes& bytes, std::optional<long long> at = std::nullopt) {
        segment(request, next_[request], bytes, false, at);
        next_[request] += static_cast<std::uint32_t>(bytes.size());
    }
    void segment(bool request, std::uint32_t sequence, const Bytes& bytes, bool syn = false,
                 std::optional<long long> at = std::nullopt, bool fin = false, bool rst = false) {
        Segment s;
        s.from = request ? client_ : kServer;
        s.to = request ? kServer : client_;
        s.sequence = sequence;
        s.syn = syn;
        s.fin = fin;
        s.rst = rst;
        s.payload = bytes;
        time_ = at ? *at : time_ + 100;
        sniffer_.segment(Micros(time_), s, heard);
    }
    std::uint32_t next(bool request) const { return next_[request]; }
    TcpSniffer sniffer_;
    std::vector<Heard> heard;
    long long time_ = 0;

private:
    Endpoint client_;
    std::uint32_t next_[2] = {1, 1};
};

TEST(TcpSniffer, PairsEachAnswerWithItsTransactionHoweverTheSegmentsCut) {
    Connection c;
    const Bytes requests = Joined(Mbap(7, kRead), Mbap(8, kOtherRead));
    // The requests: one frame over two segments, the second in the same segment as the rest.
    c.segment(true, 1, Bytes(requests.begin(), requests.begin() + 5), false, 1000);
    c.segment(true, 6, Bytes(requests.begin() + 5, requests.end()), false, 1100);
    // Their answers, pipelined in one segment, the second transaction's first.
    c.segment(false, 1, Joined(Mbap(8, kOtherAnswer), Mbap(7, kAnswer)), false, 1300);
    ASSERT_EQ(c.heard.size(), 2u);
    EXPECT_EQ(c.heard[0].request, kOtherRead);
    EXPECT_EQ(c.heard[0].answer, kOtherAnswer);
    EXPECT_EQ(c.heard[1].request, kRead);
    EXPECT_EQ(c.heard[1].answer, kAnswer);
    EXPECT_EQ(c.heard[1].time, Micros(1000));       // the request's first packet
    EXPECT_EQ(c.heard[1].latency, Micros(300));     // to its answer
    EXPECT_LT(c.heard[1].order, c.heard[0].order);  // in the order of the requests
    EXPECT_EQ(c.heard[1].client, "127.0.0.1:40000");
    EXPECT_EQ(c.heard[1].server, "127.0.0.9:502");
}

TEST(TcpSniffer, ALateAnswerIsPairedWhateverTheDelayAndMarkedLate) {
    TcpSniffSettings settings;
    settings.timeout = milliseconds(1000);
    Connection c(settings);
    // A master that gives up after a second and asks again; the gateway answers both, late.
    c.send(true, Mbap(1, kRead), 0);
    c.send(true, Mbap(2, kRead), 1'000'000);
    c.sniffer_.expire(Micros(20'000'000), c.heard);  // a file has no wait that runs out
    EXPECT_TRUE(c.heard.empty());
    c.send(false, Mbap(1, kAnswer), 3'000'000);
    c.send(false, Mbap(2, kAnswer), 3'500'000);
    ASSERT_EQ(c.heard.size(), 2u);
    EXPECT_TRUE(c.heard[0].late);
    EXPECT_EQ(c.heard[0].latency, Micros(3'000'000));
    EXPECT_TRUE(c.heard[1].late);
    EXPECT_EQ(c.heard[1].latency, Micros(2'500'000));

    // An answer within the timeout is not late; one timed before its request is never negative.
    Connection d(settings);
    d.send(true, Mbap(1, kRead), 5000);
    d.send(false, Mbap(1, kAnswer), 4000);
    ASSERT_EQ(d.heard.size(), 1u);
    EXPECT_FALSE(d.heard[0].late);
    EXPECT_EQ(d.heard[0].latency, Micros(0));
}

TEST(TcpSniffer, ARequestEndsUnansweredOnlyWhenTheCaptureShowsIt) {
    // The capture ends.
    Connection c;
    c.send(true, Mbap(1, kRead));
    EXPECT_TRUE(c.sniffer_.oldestWaiting());
    c.sniffer_.finish(c.heard);
    ASSERT_EQ(c.heard.size(), 1u);
    EXPECT_FALSE(c.heard[0].answer);
    EXPECT_FALSE(c.sniffer_.oldestWaiting());

    // The server closes the connection, or either side resets it.
    for (const bool reset : {false, true}) {
        Connection d;
        d.send(true, Mbap(1, kRead));
        d.segment(false, d.next(false), {}, false, std::nullopt, !reset, reset);
        ASSERT_EQ(d.heard.size(), 1u) << reset;
        EXPECT_FALSE(d.heard[0].answer) << reset;
    }

    // A later request of the same transaction was answered in its place.
    Connection e;
    e.send(true, Mbap(5, kRead));
    e.send(true, Mbap(5, kOtherRead));
    e.send(false, Mbap(5, kOtherAnswer));
    ASSERT_EQ(e.heard.size(), 2u);
    EXPECT_EQ(e.heard[0].request, kRead);
    EXPECT_FALSE(e.heard[0].answer);
    EXPECT_EQ(e.heard[1].answer, kOtherAnswer);

    // An answer for a transaction nobody asked is never taken for another's.
    Connection f;
    f.send(true, Mbap(1, kRead));
    f.send(false, Mbap(2, kAnswer));
    f.sniffer_.finish(f.heard);
    ASSERT_EQ(f.heard.size(), 2u);
    EXPECT_TRUE(f.heard[0].request.empty());
    EXPECT_EQ(f.heard[1].request, kRead);
    EXPECT_FALSE(f.heard[1].answer);
}

TEST(TcpSniffer, LiveARequestWaitsAtMostMaxWaitAndALaterAnswerIsStillItsOwn) {
    TcpSniffSettings settings;
    settings.maxWait = milliseconds(10'000);
    Connection c(settings);
    c.send(true, Mbap(1, kRead), 0);
    c.sniffer_.expire(Micros(9'000'000), c.heard);
    EXPECT_TRUE(c.heard.empty());
    c.sniffer_.expire(Micros(10'000'001), c.heard);
    ASSERT_EQ(c.heard.size(), 1u);
    EXPECT_FALSE(c.heard[0].answer);
    c.send(false, Mbap(1, kAnswer), 12'000'000);
    ASSERT_EQ(c.heard.size(), 2u);
    EXPECT_EQ(c.heard[1].request, kRead);
    EXPECT_TRUE(c.heard[1].late);
    EXPECT_TRUE(c.heard[1].afterGivingUp);
}

TEST(TcpSniffer, RepeatedTransactionIdsArePairedFirstInFirstOut) {
    Connection c;
    const Bytes writes[] = {{6, 0x08, 0x00, 0, 1}, {6, 0x08, 0x01, 0, 2}, {6, 0x08, 0x02, 0, 3}};
    c.send(true, Joined(Joined(Mbap(9, writes[0]), Mbap(9, writes[1])), Mbap(9, writes[2])));
    c.send(false, Joined(Joined(Mbap(9, writes[0]), Mbap(9, writes[1])), Mbap(9, writes[2])));
    ASSERT_EQ(c.heard.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.heard[i].request, writes[i]) << i;
        EXPECT_EQ(c.heard[i].answer, writes[i]) << i;
    }
}

TEST(TcpSniffer, BytesThatAreNotModbusMakeNoTransaction) {
    // A TLS ClientHello whose inside holds ten bytes that look like an MBAP header.
    Connection c;
    Bytes hello = {0x16, 0x03, 0x01, 0x00, 0x40, 0x01, 0x00, 0x00, 0x3c, 0x03, 0x03};
    const Bytes lookalike = {0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x00, 0x10, 0x00, 0x01};
    hello.insert(hello.end(), lookalike.begin(), lookalike.end());
    hello.resize(69, 0xA5);
    c.send(true, hello);
    c.send(false, {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28});  // an alert
    c.sniffer_.finish(c.heard);
    ASSERT_EQ(c.heard.size(), 2u);
    for (const Heard& h : c.heard) {
        EXPECT_TRUE(h.request.empty());
        EXPECT_FALSE(h.answer);
    }
    EXPECT_EQ(c.heard[0].problem.substr(0, 36), "69 bytes not Modbus, from the client");
    EXPECT_EQ(c.heard[1].problem.substr(0, 35), "7 bytes not Modbus, from the server");

    // After junk, a frame counts once its answer, or the frame after it, confirms it.
    Connection d;
    const Bytes junk = {'G', 'E', 'T', ' ', '/', 0, 0, 0, 0, 0, 0};
    d.send(true, Joined(junk, Mbap(1, kRead)));
    d.send(false, Mbap(1, kAnswer));
    ASSERT_EQ(d.heard.size(), 2u);
    EXPECT_EQ(d.heard[0].problem, "11 bytes not Modbus, from the client: not Modbus (protocol id)");
    EXPECT_EQ(d.heard[1].answer, kAnswer);
    EXPECT_EQ(d.heard[1].request, kRead);
}

TEST(TcpSniffer, BytesTheCaptureLostAreReportedAndEachRequestKeepsItsOwnTime) {
    // A frame cut by a hole in the capture is lost with it; the next is heard, once its
    // answer shows that the hole will not be filled.
    Connection d;
    const Bytes first = Mbap(1, kRead), second = Mbap(2, kOtherRead);
    d.segment(true, 1, Bytes(first.begin(), first.begin() + 4));
    d.segment(true, 1 + static_cast<std::uint32_t>(first.size()), second, false, 7000);
    d.segment(false, 1, Mbap(2, kOtherAnswer), false, 9000);
    ASSERT_EQ(d.heard.size(), 2u);
    EXPECT_EQ(d.heard[0].problem, "8 bytes from the client are missing from the capture");
    EXPECT_EQ(d.heard[1].answer, kOtherAnswer);
    EXPECT_EQ(d.heard[1].time, Micros(7000));

    // Requests behind a hole that is filled later keep the times of their own packets.
    Connection e;
    const Bytes a = Mbap(1, kRead), b = Mbap(2, kRead), c = Mbap(3, kRead);
    const auto at = [&](std::size_t frames) {
        return 1 + static_cast<std::uint32_t>(frames * a.size());
    };
    e.segment(true, at(1), b, false, 2'000'000);
    e.segment(true, at(2), c, false, 3'000'000);
    e.segment(true, at(0), a, false, 4'000'000);  // the retransmission that fills the hole
    e.sniffer_.finish(e.heard);
    ASSERT_EQ(e.heard.size(), 3u);
    EXPECT_EQ(e.heard[0].time, Micros(4'000'000));
    EXPECT_EQ(e.heard[1].time, Micros(2'000'000));
    EXPECT_EQ(e.heard[2].time, Micros(3'000'000));
}

TEST(TcpSniffer, ARetransmissionWithOtherBytesIsReported) {
    Connection c;
    c.send(true, Mbap(1, kRead));
    Bytes other = Mbap(1, kRead);
    other.back() ^= 0xFF;
    c.segment(true, 1, other);
    ASSERT_EQ(c.heard.size(), 1u);
    EXPECT_EQ(c.heard[0].problem,
              "1 retransmitted segment from the client carried bytes other than the first "
              "copy, which was kept");
    c.send(false, Mbap(1, kAnswer));
    ASSERT_EQ(c.heard.size(), 2u);
    EXPECT_EQ(c.heard[1].request, kRead);
}

TEST(TcpSniffer, RtuOverTcpIsGuessedPerConnectionOrTakenAsTold) {
    const auto rtu = [](const Bytes& pdu) { return EncodeFrame(FrameFormat::Rtu, {0, 1, pdu}); };
    for (const bool told : {false, true}) {
        TcpSniffSettings settings;
        if (told) settings.framing = FrameFormat::Rtu;
        Connection c(settings);
        c.send(true, rtu(kRead));
        c.send(false, rtu(kAnswer));
        c.send(true, rtu(kWrite));
        c.send(false, rtu(kWrite));
        ASSERT_EQ(c.heard.size(), 2u) << told;
        EXPECT_EQ(c.heard[0].request, kRead);
        EXPECT_EQ(c.heard[0].answer, kAnswer);
        EXPECT_EQ(c.heard[1].answer, kWrite);
        const auto notes = c.sniffer_.takeNotes();
        ASSERT_EQ(notes.size(), told ? 0u : 1u);
        if (!told) {
            EXPECT_EQ(notes[0],
                      "127.0.0.1:40000 to 127.0.0.9:502 carries RTU frames over TCP, "
                      "as its first frame shows; --framing mbap or rtu chooses");
        }
    }
    // Plain Modbus TCP is the default, and says nothing.
    Connection m;
    m.send(true, Mbap(1, kRead));
    EXPECT_TRUE(m.sniffer_.takeNotes().empty());
}

TEST(TcpSniffer, WaitingRequestsAndReassemblyMemoryAreBounded) {
    Connection c;
    for (std::uint16_t t = 0; t <= TcpSniffer::kMostWaiting; ++t) c.send(true, Mbap(t, kRead));
    ASSERT_EQ(c.heard.size(), 1u);  // the oldest, given up
    EXPECT_FALSE(c.heard[0].answer);

    // Many connections that each hold bytes behind a hole: the oldest give theirs up.
    TcpSniffSettings settings;
    settings.maxMemory = 64 * 1024;
    TcpSniffer sniffer(settings);
    std::vector<Heard> heard;
    const Bytes chunk(1000, 0);
    for (std::uint16_t port = 1; port <= 200; ++port) {
        Segment s;
        s.from = {"127.0.0.1", port};
        s.to = kServer;
        s.sequence = 5000;
        s.payload = chunk;
        sniffer.segment(Micros(port), s, heard);  // the first data, in order
        s.sequence = 9000;
        sniffer.segment(Micros(port), s, heard);  // a hole before it
        EXPECT_LE(sniffer.heldMemory(), settings.maxMemory + chunk.size());
    }
    const auto notes = sniffer.takeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("--max-memory"), std::string::npos);
    ASSERT_FALSE(heard.empty());
    EXPECT_NE(heard.back().problem.find("to keep within --max-memory"), std::string::npos);
}

TEST(TcpSniffer, RowsOfAFileComeOutInTheOrderOfTheirRequests) {
    Connection c;
    RequestOrder order;
    std::vector<Heard> ready;
    c.send(true, Mbap(1, kRead));
    c.send(true, Mbap(2, kOtherRead));
    c.send(false, Mbap(2, kOtherAnswer));  // finished first
    order.add(c.heard, c.sniffer_.oldestWaiting(), ready);
    EXPECT_TRUE(ready.empty());  // it waits for the one asked before it
    c.send(false, Mbap(1, kAnswer));
    order.add(c.heard, c.sniffer_.oldestWaiting(), ready);
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[0].request, kRead);
    EXPECT_EQ(ready[1].request, kOtherRead);

    // When the reorder buffer fills, the oldest waiting request is given up.
    c.send(true, Mbap(3, kRead));
    c.sniffer_.giveUpOldest(c.heard);
    EXPECT_FALSE(c.sniffer_.oldestWaiting());
    ASSERT_EQ(c.heard.size(), 1u);
    EXPECT_FALSE(c.heard[0].answer);
}

}  // namespace
