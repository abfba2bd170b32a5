// The link to a device in the process: each connection it opens is one end of a socket
// pair, and a device scripted by the test answers on the other end, well or badly.
#include "wire/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "protocol/frames.h"
#include "protocol/pdu.h"
#include "wire/sockets.h"

namespace {

using namespace plcmodbus;
using namespace std::chrono_literals;
using protocol::FrameFormat;
using wire::Outcome;

// What a device sends back to the `n`-th request of connection `connection`; false closes
// the connection.
using Respond = std::function<bool(int fd, const protocol::Adu& request, int connection, int n)>;

void Send(int fd, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const long n = wire::SendSome(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// A read answer of the given registers to `request`, framed as `format` frames it.
std::vector<std::uint8_t> Answer(FrameFormat format, const protocol::Adu& request,
                                 std::vector<std::uint16_t> registers, std::uint16_t transaction) {
    std::vector<std::uint8_t> pdu{request.pdu[0], static_cast<std::uint8_t>(2 * registers.size())};
    for (const std::uint16_t r : registers) {
        pdu.push_back(static_cast<std::uint8_t>(r >> 8));
        pdu.push_back(static_cast<std::uint8_t>(r & 0xFF));
    }
    return protocol::EncodeFrame(format, {transaction, request.unit, pdu});
}

// The scripted device: a thread for each connection the link opens.
class Device {
public:
    Device(FrameFormat format, Respond respond) : format_(format), respond_(std::move(respond)) {}
    ~Device() {
        for (std::thread& t : threads_) t.join();
    }

    wire::LinkOptions options() {
        wire::LinkOptions options;
        options.open = [this](const protocol::Target&) -> Result<std::unique_ptr<wire::Stream> > {
            const auto pair = wire::ConnectedPair();
            if (!pair) return Failure{"no socket pair"};
            wire::MakeNonBlocking(pair->first);
            const int connection = opens_++;
            threads_.emplace_back([this, fd = pair->second, connection] { serve(fd, connection); });
            return wire::SocketStream(pair->first);
        };
        return options;
    }
    int opens() const { return opens_; }

private:
    void serve(int fd, int connection) {
        std::vector<std::uint8_t> bytes;
        for (int n = 0;;) {
            const auto frame = protocol::DecodeFrame(format_, protocol::Direction::Request, bytes);
            if (frame.state == protocol::FrameState::Complete) {
                bytes.erase(bytes.begin(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(frame.length));
                if (!respond_(fd, frame.adu, connection, n++)) break;
                continue;
            }
            std::uint8_t chunk[256];
            const long got = wire::ReadSome(fd, chunk, sizeof chunk);
            if (got <= 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        wire::CloseDescriptor(fd);
    }

    FrameFormat format_;
    Respond respond_;
    std::atomic<int> opens_{0};
    std::vector<std::thread> threads_;
};

const std::vector<std::uint8_t> kRead =
    protocol::ReadPdu(1, {ModbusTable::HoldingRegisters, 2048, 2, {}});

struct Expected {
    Outcome outcome;
    std::vector<std::uint16_t> entities;
};

struct Case {
    const char* name;
    protocol::Target target;
    int timeoutMs;  // long enough for a prompt answer on a loaded machine
    Respond respond;
    std::vector<Expected> requests;  // one transaction each, in order
    int opens;
};

protocol::Target Tcp(FrameFormat framing = FrameFormat::Mbap) {
    protocol::TcpTarget tcp{"device.test"};
    tcp.framing = framing;
    return tcp;
}

std::vector<Case> Cases() {
    const protocol::Target serial = protocol::SerialTarget{"/dev/fake"};
    const auto good = [](FrameFormat f) {
        return [f](int fd, const protocol::Adu& r, int, int) {
            Send(fd, Answer(f, r, {0x1234, 0x5678}, r.transaction));
            return true;
        };
    };
    return {
        {"a good answer",
         Tcp(),
         2000,
         good(FrameFormat::Mbap),
         {{Outcome::Good, {0x1234, 0x5678}}},
         1},
        {"an earlier transaction's answer is skipped",
         Tcp(),
         2000,
         [](int fd, const protocol::Adu& r, int, int) {
             Send(fd, Answer(FrameFormat::Mbap, r, {1, 1}, r.transaction - 1));
             Send(fd, Answer(FrameFormat::Mbap, r, {0x1234, 0x5678}, r.transaction));
             return true;
         },
         {{Outcome::Good, {0x1234, 0x5678}}},
         1},
        {"a repeated answer is not the next one's",
         Tcp(),
         2000,
         [](int fd, const protocol::Adu& r, int, int n) {
             const auto answer = Answer(FrameFormat::Mbap, r, {std::uint16_t(n), 7}, r.transaction);
             Send(fd, answer);
             if (n == 0) {  // sent twice, the second time as the next request is on its way
                 std::this_thread::sleep_for(20ms);
                 Send(fd, answer);
             }
             return true;
         },
         {{Outcome::Good, {0, 7}}, {Outcome::Good, {1, 7}}},
         1},
        {"an answer of a transaction never asked",
         Tcp(),
         2000,
         [](int fd, const protocol::Adu& r, int, int) {
             Send(fd, Answer(FrameFormat::Mbap, r, {1, 1}, r.transaction + 1));
             return true;
         },
         {{Outcome::Malformed, {}}},
         1},
        {"a slow drip within the deadline",
         Tcp(),
         5000,
         [](int fd, const protocol::Adu& r, int, int) {
             for (const std::uint8_t byte : Answer(FrameFormat::Mbap, r, {9, 9}, r.transaction)) {
                 Send(fd, {byte});
                 std::this_thread::sleep_for(2ms);
             }
             return true;
         },
         {{Outcome::Good, {9, 9}}},
         1},
        {"a drip past the deadline is a timeout, and the next asks anew",
         Tcp(),
         1000,
         [](int fd, const protocol::Adu& r, int connection, int) {
             for (const std::uint8_t byte : Answer(FrameFormat::Mbap, r, {9, 9}, r.transaction)) {
                 Send(fd, {byte});
                 if (connection == 0) std::this_thread::sleep_for(200ms);
             }
             return true;
         },
         {{Outcome::Timeout, {}}, {Outcome::Good, {9, 9}}},
         2},
        {"a late answer never answers the next request",
         Tcp(),
         1000,
         [](int fd, const protocol::Adu& r, int connection, int) {
             if (connection == 0) std::this_thread::sleep_for(2000ms);
             Send(fd, Answer(FrameFormat::Mbap, r, {std::uint16_t(connection), 0}, r.transaction));
             return true;
         },
         {{Outcome::Timeout, {}}, {Outcome::Good, {1, 0}}},
         2},
        {"a short answer",
         Tcp(),
         2000,
         [](int fd, const protocol::Adu& r, int, int) {
             Send(fd, Answer(FrameFormat::Mbap, r, {1}, r.transaction));
             return true;
         },
         {{Outcome::Malformed, {}}},
         1},
        {"a connection that breaks is made again once",
         Tcp(),
         2000,
         [](int fd, const protocol::Adu& r, int connection, int) {
             if (connection == 0) return false;
             Send(fd, Answer(FrameFormat::Mbap, r, {5, 5}, r.transaction));
             return true;
         },
         {{Outcome::Good, {5, 5}}},
         2},
        {"a bad CRC",
         Tcp(FrameFormat::Rtu),
         2000,
         [](int fd, const protocol::Adu& r, int, int) {
             auto frame = Answer(FrameFormat::Rtu, r, {1, 2}, 0);
             frame.back() ^= 0xFF;
             Send(fd, frame);
             return true;
         },
         {{Outcome::Malformed, {}}},
         1},
        {"a bad LRC",
         Tcp(FrameFormat::Ascii),
         2000,
         [](int fd, const protocol::Adu& r, int, int) {
             auto frame = Answer(FrameFormat::Ascii, r, {1, 2}, 0);
             frame[frame.size() - 3] = frame[frame.size() - 3] == '0' ? '1' : '0';
             Send(fd, frame);
             return true;
         },
         {{Outcome::Malformed, {}}},
         1},
        // RTU has no transaction ids: only the silence after a timeout tells a late answer
        // from the next one. This one comes 300 ms after the timeout, inside the drain's 2 s.
        {"a serial line drained after a timeout",
         serial,
         100,
         [](int fd, const protocol::Adu& r, int, int n) {
             if (n == 0) std::this_thread::sleep_for(600ms);
             Send(fd, Answer(FrameFormat::Rtu, r, {std::uint16_t(0x1111 * (n + 1)), 0}, 0));
             return true;
         },
         {{Outcome::Timeout, {}}, {Outcome::Good, {0x2222, 0}}},
         1},
    };
}

TEST(Link, EveryLineIsFramedHereAndOnlyItsOwnAnswerIsTaken) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Device device(protocol::FramingOf(c.target), c.respond);
        {
            wire::Link link(c.target, 1, std::chrono::milliseconds(c.timeoutMs), 2000ms,
                            device.options());
            for (const Expected& expected : c.requests) {
                const wire::Transaction t = link.transact(kRead);
                EXPECT_EQ(t.outcome, expected.outcome) << t.error;
                EXPECT_EQ(t.entities, expected.entities);
            }
        }  // the link closes its end: every device thread ends
        EXPECT_EQ(device.opens(), c.opens);
    }
}

}  // namespace
