// The simulated PLC's TCP server in the process: its loop on a thread of the test's, on a
// listening socket the test made, its clients the project's own link and raw sockets.
#include "wire/tcp_server.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "protocol/frames.h"
#include "protocol/pdu.h"
#include "wire/link.h"
#include "wire/responder.h"
#include "wire/serve_loop.h"
#include "wire/sockets.h"
#include "wire/stream.h"

namespace {

using namespace plcmodbus;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A stop that the test gives by writing to a socket pair.
class TestStop : public wire::StopSource {
public:
    TestStop() : pair_(*wire::ConnectedPair()) {}
    ~TestStop() override {
        wire::CloseDescriptor(pair_.first);
        wire::CloseDescriptor(pair_.second);
    }
    int fd() const override { return pair_.first; }
    void take() const override {}
    void stop() const {
        const char x = 1;
        (void)wire::SendSome(pair_.second, &x, 1);
    }

private:
    std::pair<int, int> pair_;
};

// serve, listening on a free loopback port, until the test ends.
class Server {
public:
    Server() {
        int error = 0;
        listening_ = wire::ListenTcp("127.0.0.1", "0", error);
        if (listening_ < 0) ADD_FAILURE() << "no listening socket: " << wire::ErrnoText(error);
        port_ = wire::LocalPort(listening_);
        settings_.quiet = false;
        settings_.listener = [this](int&) { return listening_; };
        thread_ = std::thread([this] { (void)wire::ServeNetwork(settings_, waiter_, responder_); });
    }
    ~Server() {
        stop_.stop();
        thread_.join();
    }
    protocol::Target target() const { return protocol::TcpTarget{"127.0.0.1", port_}; }

private:
    int listening_ = -1;
    std::string port_;
    wire::ServerSettings settings_;
    wire::PlcMemory memory_;
    std::ostringstream logged_;
    wire::RequestLog log_{logged_, -1};
    wire::ControlLines control_{-1};
    TestStop stop_;
    wire::Waiter waiter_{stop_, control_, log_, settings_, memory_};
    wire::Responder responder_{memory_, settings_, log_};
    std::thread thread_;
};

std::vector<std::uint8_t> Frame(std::uint16_t transaction, std::vector<std::uint8_t> pdu) {
    return protocol::EncodeFrame(protocol::FrameFormat::Mbap, {transaction, 1, std::move(pdu)});
}

// One server for both clients: the project's own link, then a raw socket that sends a
// pipelined pair split across writes.
TEST(TcpServer, ServesItsOwnLinkAndAPipelinedPairSplitAcrossWritesInOrder) {
    Server server;
    {
        wire::Link link(server.target(), 1, 2000ms);
        const auto write = link.transact(Bytes{1, 6, 0x40, 0x00, 0x04, 0xD2});  // %MW0 = 1234
        EXPECT_EQ(write.outcome, wire::Outcome::Good) << write.error;
        const auto both = link.transact(Bytes{1, 23, 0x40, 0x00, 0, 2, 0x40, 0x01, 0, 1, 2, 0, 7});
        EXPECT_EQ(both.outcome, wire::Outcome::Good) << both.error;
        EXPECT_EQ(both.pdu, (std::vector<std::uint8_t>{23, 4, 0x04, 0xD2, 0, 7}));
        const auto refused = link.transact(Bytes{1, 3, 0, 0, 0, 1});  // below the outputs
        EXPECT_EQ(refused.exception, protocol::ExceptionCode::IllegalDataAddress);
    }
    const protocol::Target target = server.target();
    const auto& tcp = std::get<protocol::TcpTarget>(target);
    auto stream = wire::ConnectStream(tcp.host, tcp.port, 2000ms);
    ASSERT_TRUE(stream) << stream.error();
    const int fd = (*stream)->fd();
    auto bytes = Frame(7, {3, 0x08, 0x00, 0, 1});
    const auto second = Frame(8, {4, 0, 0, 0, 1});
    bytes.insert(bytes.end(), second.begin(), second.end());
    // The pair in three pieces, the first ending inside a header.
    for (const auto& [from, to] : {std::pair{0, 4}, {4, 15}, {15, int(bytes.size())}}) {
        ASSERT_TRUE(
            (*stream)->write(std::span(bytes).subspan(std::size_t(from), std::size_t(to - from)),
                             std::chrono::steady_clock::now() + 2s));
        std::this_thread::sleep_for(10ms);
    }
    std::vector<std::uint8_t> answers;
    while (answers.size() < 2 * 11) {
        ASSERT_TRUE(wire::AwaitReadable(fd, std::chrono::steady_clock::now() + 5s, -1));
        std::uint8_t chunk[64];
        const auto n = (*stream)->read(chunk, sizeof chunk);
        ASSERT_TRUE(n && *n > 0);
        answers.insert(answers.end(), chunk, chunk + *n);
    }
    EXPECT_EQ(answers[1], 7);   // the first's id first
    EXPECT_EQ(answers[12], 8);  // then the second's
}

}  // namespace
