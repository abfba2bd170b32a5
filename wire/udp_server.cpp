#include "wire/udp_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <array>
#include <cstring>

#include "protocol/exception.h"
#include "protocol/frames.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

// Datagrams read in one turn of the server's loop.
constexpr int kDatagramsPerTurn = 64;
// Larger than any MBAP frame (260 bytes): a longer datagram is seen whole and refused.
constexpr std::size_t kLargestDatagram = 1024;

struct Address {
    sockaddr_storage storage{};
    int length = sizeof(sockaddr_storage);
};

}  // namespace

DatagramServer::DatagramServer(Answerer& answerer, const Waiter& waiter, int fd)
    : answerer_(answerer), shared_(std::make_shared<Shared>(Shared{fd, waiter, {}})) {}

DatagramServer::~DatagramServer() { CloseDescriptor(shared_->fd); }

void DatagramServer::receive() {
    for (int n = 0; n < kDatagramsPerTurn; ++n) {
        std::array<std::uint8_t, kLargestDatagram> buffer{};
        Address from;
        const long got =
            ReceiveFrom(shared_->fd, buffer.data(), buffer.size(), &from.storage, &from.length);
        // Nothing more waits; or an ICMP error left by an answer to a client that had
        // gone, which is no reason to stop serving the others.
        if (got < 0 && WouldBlock(LastError())) return;
        if (got < 0) continue;
        take({buffer.data(), static_cast<std::size_t>(got)}, &from.storage, from.length);
    }
}

void DatagramServer::take(std::span<const std::uint8_t> datagram, const void* from,
                          int fromLength) {
    const Waiter& waiter = shared_->waiter;
    const std::string peer = PeerName(AddressName(from));
    waiter.trace(false, protocol::FrameFormat::Mbap, datagram);
    const protocol::DecodedFrame frame =
        protocol::DecodeFrame(protocol::FrameFormat::Mbap, protocol::Direction::Request, datagram);
    if (frame.state != protocol::FrameState::Complete || frame.length != datagram.size()) {
        if (!waiter.settings.quiet)
            waiter.log.line(peer + " sent " + std::to_string(datagram.size()) +
                            " bytes that are not one Modbus/TCP request, dropped");
        return;
    }
    Address to;
    std::memcpy(&to.storage, from, static_cast<std::size_t>(fromLength));
    to.length = fromLength;
    // A datagram that cannot be sent now is lost, as on the wire: the client asks again.
    const auto sendBytes = [to](Shared& shared, const std::vector<std::uint8_t>& answer) {
        shared.waiter.trace(true, protocol::FrameFormat::Mbap, answer);
        (void)SendTo(shared.fd, answer.data(), answer.size(), &to.storage, to.length);
    };
    const auto send = [sendBytes, transaction = frame.adu.transaction, unit = frame.adu.unit](
                          Shared& shared, const std::vector<std::uint8_t>& pdu) {
        const auto answer =
            protocol::EncodeFrame(protocol::FrameFormat::Mbap, {transaction, unit, pdu});
        sendBytes(shared, answer);
        return answer;
    };
    const auto now = RepeatCache::Clock::now();
    RepeatCache::Lookup seen = shared_->cache.take(peer, datagram, now);
    switch (seen.seen) {
        case RepeatCache::Seen::Waiting: return;  // its answer goes out once, when it comes
        case RepeatCache::Seen::Answered: {
            if (!waiter.settings.quiet)
                waiter.log.line(peer + " repeated transaction " +
                                std::to_string(frame.adu.transaction) +
                                ": answered again, not carried out again");
            if (!seen.answer.empty()) sendBytes(*shared_, seen.answer);
            return;
        }
        case RepeatCache::Seen::Full:
            send(*shared_, protocol::ExceptionPdu(frame.adu.pdu.empty() ? 0 : frame.adu.pdu[0],
                                                  protocol::ExceptionCode::ServerDeviceBusy));
            return;
        case RepeatCache::Seen::New: break;
    }
    const std::vector<std::uint8_t> request(datagram.begin(), datagram.end());
    const auto finish = [send, peer, request](Shared& shared, std::vector<std::uint8_t> pdu) {
        std::vector<std::uint8_t> answer;
        if (!pdu.empty()) answer = send(shared, pdu);
        shared.cache.answered(peer, request, std::move(answer), RepeatCache::Clock::now());
    };
    // On Modbus/TCP framing unit 0 is an address like any other, never a broadcast.
    if (answerer_.answersLater()) {
        const bool taken = answerer_.answerLater(
            frame.adu.unit, frame.adu.pdu, false, peer,
            [weak = std::weak_ptr(shared_), finish](std::vector<std::uint8_t> pdu) {
                if (const auto alive = weak.lock()) finish(*alive, std::move(pdu));
            });
        // A request that must not be answered: forgotten, so that no repeat waits on it.
        if (!taken) shared_->cache.answered(peer, request, {}, now);
        return;
    }
    const auto answer = answerer_.answer(frame.adu.unit, frame.adu.pdu, false, peer);
    finish(*shared_, answer.value_or(std::vector<std::uint8_t>{}));
}

}  // namespace plcmodbus::wire
