// A gateway's pipe to a Modbus TCP device in the process: the device is the other end of a
// socket pair that the test reads requests from and writes answers to, in any order.
#include "wire/mbap_pipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "protocol/frames.h"
#include "protocol/pdu.h"
#include "wire/sockets.h"

namespace {

using namespace plcmodbus;
using namespace std::chrono_literals;
using wire::MbapPipe;
using wire::Outcome;

const std::vector<std::uint8_t> kRead =
    protocol::ReadPdu(1, {ModbusTable::HoldingRegisters, 2048, 1, {}});

// The device's end: the requests it got, and answers written as the test likes.
struct DeviceEnd {
    int fd = -1;
    ~DeviceEnd() {
        if (fd >= 0) wire::CloseDescriptor(fd);
    }
    // The next request the pipe sent.
    protocol::Adu request() {
        std::vector<std::uint8_t> bytes;
        for (;;) {
            const auto frame = protocol::DecodeFrame(protocol::FrameFormat::Mbap,
                                                     protocol::Direction::Request, bytes);
            if (frame.state == protocol::FrameState::Complete) {
                pending.assign(bytes.begin() + static_cast<std::ptrdiff_t>(frame.length),
                               bytes.end());
                return frame.adu;
            }
            if (!pending.empty()) {
                bytes.insert(bytes.end(), pending.begin(), pending.end());
                pending.clear();
                continue;
            }
            std::uint8_t chunk[256];
            if (!wire::AwaitReadable(fd, std::chrono::steady_clock::now() + 10s, -1)) return {};
            const long n = wire::ReadSome(fd, chunk, sizeof chunk);
            if (n <= 0) return {};
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    void answer(const protocol::Adu& request, std::uint16_t value,
                std::optional<std::uint16_t> transaction = std::nullopt) {
        const std::vector<std::uint8_t> pdu{3, 2, std::uint8_t(value >> 8), std::uint8_t(value)};
        const auto frame = protocol::EncodeFrame(
            protocol::FrameFormat::Mbap, {transaction.value_or(request.transaction), 1, pdu});
        ASSERT_EQ(wire::SendSome(fd, frame.data(), frame.size()), static_cast<long>(frame.size()));
    }
    std::vector<std::uint8_t> pending;
};

// A pipe whose connections are socket pairs; the device's end of the last one in `device`,
// set on the pipe's connecting thread and read once the pipe is connected.
struct Harness {
    explicit Harness(std::chrono::milliseconds timeout, bool refuse = false)
        : pipe({"device.test"}, {}, timeout, nullptr,
               [this, refuse]() -> Result<std::unique_ptr<wire::Stream>> {
                   ++opens;
                   if (refuse) return Failure{"refused"};
                   const auto pair = wire::ConnectedPair();
                   wire::MakeNonBlocking(pair->first);
                   device.fd = pair->second;
                   return wire::SocketStream(pair->first);
               }) {}

    // Turns the pipe until `done()` or a bound passes.
    template <typename F>
    bool turnUntil(F done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (pipe.fd() >= 0)
                wire::AwaitReadable(pipe.fd(), std::chrono::steady_clock::now() + 5ms, -1);
            else
                std::this_thread::sleep_for(1ms);
            pipe.turn();
            pipe.flush();
        }
        return true;
    }

    DeviceEnd device;
    int opens = 0;
    MbapPipe pipe;
};

TEST(MbapPipe, AnswersReachWhoAskedInAnyOrder) {
    Harness h(2000ms);
    std::optional<wire::Transaction> first, second;
    h.pipe.send(kRead, [&](wire::Transaction t) { first = t; });
    h.pipe.send(kRead, [&](wire::Transaction t) { second = t; });
    ASSERT_TRUE(h.turnUntil([&] { return h.pipe.connected(); }));  // the device end is set then
    h.pipe.flush();
    const protocol::Adu a = h.device.request(), b = h.device.request();
    EXPECT_NE(a.transaction, b.transaction);
    h.device.answer(b, 2);
    h.device.answer(a, 1);
    ASSERT_TRUE(h.turnUntil([&] { return first && second; }));
    EXPECT_EQ(first->entities, std::vector<std::uint16_t>{1});
    EXPECT_EQ(second->entities, std::vector<std::uint16_t>{2});
    EXPECT_EQ(h.opens, 1);
}

TEST(MbapPipe, ALateAnswerIsDroppedAndTheNextGetsItsOwn) {
    Harness h(300ms);
    std::optional<wire::Transaction> late, next;
    h.pipe.send(kRead, [&](wire::Transaction t) { late = t; });
    ASSERT_TRUE(h.turnUntil([&] { return h.pipe.connected(); }));
    h.pipe.flush();
    const protocol::Adu old = h.device.request();
    ASSERT_TRUE(h.turnUntil([&] { return late.has_value(); }));
    EXPECT_EQ(late->outcome, Outcome::Timeout);
    h.pipe.send(kRead, [&](wire::Transaction t) { next = t; });
    h.pipe.flush();
    const protocol::Adu fresh = h.device.request();
    h.device.answer(old, 9);  // the late one first: nobody waits for it any more
    h.device.answer(fresh, 4);
    ASSERT_TRUE(h.turnUntil([&] { return next.has_value(); }));
    EXPECT_EQ(next->entities, std::vector<std::uint16_t>{4});
}

TEST(MbapPipe, OneFailedConnectAnswersEveryWaitingRequest) {
    Harness h(2000ms, /*refuse=*/true);
    int failed = 0;
    for (int i = 0; i < 3; ++i)
        h.pipe.send(kRead,
                    [&](wire::Transaction t) { failed += t.outcome == Outcome::NotConnected; });
    ASSERT_TRUE(h.turnUntil([&] { return failed == 3; }));
    EXPECT_EQ(h.opens, 1);
    EXPECT_EQ(h.pipe.takeConnectFailure(), std::optional<std::string>("refused"));
}

TEST(MbapPipe, ABrokenConnectionOrNonsenseFailsWhatWaits) {
    for (const bool nonsense : {false, true}) {
        Harness h(2000ms);
        std::optional<wire::Transaction> got;
        h.pipe.send(kRead, [&](wire::Transaction t) { got = t; });
        ASSERT_TRUE(h.turnUntil([&] { return h.pipe.connected(); }));
        h.pipe.flush();
        h.device.request();
        if (nonsense) {
            const std::uint8_t junk[] = {0, 1, 0, 7, 0, 3, 1, 3, 0};  // protocol id 7
            ASSERT_EQ(wire::SendSome(h.device.fd, junk, sizeof junk), 9);
        } else {
            wire::CloseDescriptor(h.device.fd);
            h.device.fd = -1;
        }
        ASSERT_TRUE(h.turnUntil([&] { return got.has_value(); }));
        EXPECT_EQ(got->outcome, nonsense ? Outcome::Malformed : Outcome::Broke) << got->error;
        EXPECT_FALSE(h.pipe.connected());
    }
}

}  // namespace
