#include "wire/tcp_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <list>
#include <optional>
#include <tuple>

#include "wire/sockets.h"
#include "wire/tls.h"
#include "wire/udp_server.h"

namespace plcmodbus::wire {

ClientSession::ClientSession(Answerer& answerer, const Waiter* waiter, protocol::FrameFormat format,
                             std::unique_ptr<Stream> stream, std::string peer, bool direct)
    : answerer_(answerer),
      waiter_(waiter),
      format_(format),
      outlet_(std::make_shared<Outlet>(Outlet{std::move(stream)})),
      peer_(std::move(peer)),
      direct_(direct) {}

bool ClientSession::respond(std::uint16_t transaction, std::uint8_t unit,
                            std::span<const std::uint8_t> pdu) {
    // On a line's framing unit 0 is a broadcast, carried out and never answered.
    const bool broadcast = format_ != protocol::FrameFormat::Mbap && unit == 0;
    // A client that does not take its answers is dropped rather than waited for.
    const auto send = [format = format_, waiter = waiter_, transaction, unit](
                          Outlet& outlet, const std::vector<std::uint8_t>& answer) {
        const auto frame = protocol::EncodeFrame(format, {transaction, unit, answer});
        if (waiter) waiter->trace(true, format, frame);
        if (!outlet.stream->write(frame, std::chrono::steady_clock::now())) outlet.failed = true;
    };
    if (answerer_.answersLater()) {
        return answerer_.answerLater(
            unit, pdu, broadcast, peer_,
            [outlet = std::weak_ptr(outlet_), send](const std::vector<std::uint8_t>& answer) {
                if (const auto alive = outlet.lock(); alive && !answer.empty())
                    send(*alive, answer);
            });
    }
    const auto answer = answerer_.answer(unit, pdu, broadcast, peer_);
    if (!answer) return false;
    if (!answer->empty()) send(*outlet_, *answer);
    return !outlet_->failed;
}

ClientSession::Outcome ClientSession::receive(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t used = 0;
    Outcome outcome{true, 0};
    while (outcome.keep) {
        const std::span<const std::uint8_t> rest(pending_.data() + used, pending_.size() - used);
        if (direct_) {
            const protocol::Frame frame = protocol::NextTcpFrame(rest);
            if (frame.status == protocol::FrameStatus::Incomplete) break;
            outcome.keep = frame.status == protocol::FrameStatus::Complete &&
                           answerer_.answerOnSocket(stream().fd(), rest.first(frame.length), peer_);
            used += frame.length;
        } else {
            const protocol::DecodedFrame frame =
                protocol::DecodeFrame(format_, protocol::Direction::Request, rest);
            if (frame.state == protocol::FrameState::Incomplete) break;
            if (waiter_)
                waiter_->trace(false, format_, rest.first(std::max<std::size_t>(frame.length, 1)));
            outcome.keep = frame.state == protocol::FrameState::Complete &&
                           respond(frame.adu.transaction, frame.adu.unit, frame.adu.pdu);
            used += frame.length;
        }
        if (outcome.keep) ++outcome.requests;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return outcome;
}

namespace {

using Clock = std::chrono::steady_clock;

// A port on `host` that nobody listened on a moment ago, for the hint when the asked one
// is taken.
std::optional<std::string> FreePort(const std::string& host, bool datagrams) {
    addrinfo hints{};
    hints.ai_socktype = datagrams ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), "0", &hints, &found) != 0) return std::nullopt;
    std::optional<std::string> port;
    const int fd =
        static_cast<int>(socket(found->ai_family, found->ai_socktype, found->ai_protocol));
    if (fd >= 0 && bind(fd, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
        const std::string name = BoundName(fd);
        port = name.substr(name.rfind(':') + 1);
    }
    if (fd >= 0) CloseDescriptor(fd);
    freeaddrinfo(found);
    return port;
}

// "cannot listen" with the reason, and a port that was free a moment ago for `option`.
int CannotListen(const protocol::TcpTarget& target, std::string_view option, int error,
                 RequestLog& log) {
    std::string line =
        "plc2modbus: cannot listen on " + protocol::Describe(target) + ": " + ErrnoText(error);
    if (error == EADDRINUSE || error == EACCES) {
        protocol::TcpTarget free = target;
        if (const auto port = FreePort(target.host, target.udp)) {
            free.port = *port;
            line += "; try another port, such as " + std::string(option) + " " +
                    protocol::Describe(free);
        } else {
            line += "; try another port, or port 0 for any free one";
        }
    }
    log.line(line);
    return 1;
}

}  // namespace

namespace {

struct Client {
    ClientSession session;
    Clock::time_point lastRequest;   // the last whole request, or the connection
    Clock::time_point partialSince;  // when the bytes of a partial request began to come
    bool served = false;             // it has sent a whole request
    bool ready = false;              // its handshake (TLS) is done
};

constexpr auto kPartialRequestDeadline = std::chrono::seconds(2);
constexpr auto kAcceptPause = std::chrono::milliseconds(250);
// Reads of one client in one turn, so that a client that sends without pause (or a TLS
// stream with records buffered) cannot starve the others.
constexpr int kReadsPerTurn = 16;

enum class Turn { Keep, Closed };

// Reads what the client sent and answers it; Closed when it must go (with why, or nothing
// when it simply left).
Turn ReadClient(Client& client, Clock::time_point now, std::string& why) {
    Stream& stream = client.session.stream();
    if (!client.ready) {
        const Result<bool> done = stream.handshake();
        if (!done) {
            why = done.error() + ", closed";
            return Turn::Closed;
        }
        if (!*done) return Turn::Keep;
        client.ready = true;
    }
    for (int read = 0; read < kReadsPerTurn; ++read) {
        std::uint8_t chunk[1024];
        const Result<std::size_t> n = stream.read(chunk, sizeof chunk);
        if (!n) return Turn::Closed;
        if (*n == 0) break;
        const bool hadPartial = client.session.hasPartial();
        const ClientSession::Outcome outcome = client.session.receive({chunk, *n});
        if (!outcome.keep) return Turn::Closed;
        // The idle timer restarts on whole requests only; a partial one runs against its own
        // deadline from its first byte.
        if (outcome.requests > 0) {
            client.lastRequest = now;
            client.served = true;
        }
        if (client.session.hasPartial() && (!hadPartial || outcome.requests > 0))
            client.partialSince = now;
        if (*n < sizeof chunk && !stream.buffered()) break;
    }
    return Turn::Keep;
}

}  // namespace

int ServeNetwork(const ServerSettings& settings, Waiter& waiter, Answerer& answerer) {
    RequestLog& log = waiter.log;
    // On udp:// alone there is no TCP listener: its slot in the poll is left out.
    int listenFd = -1;
    std::unique_ptr<TlsServer> tls;
    if (!settings.listen.udp) {
        if (settings.listen.tls) {
            auto made = TlsServer::Make(settings.tls);
            if (!made) {
                log.line("plc2modbus: cannot serve " + protocol::Describe(settings.listen) + ": " +
                         made.error());
                return 1;
            }
            tls = std::move(*made);
        }
        int error = 0;
        listenFd = settings.listener ? settings.listener(error)
                                     : ListenTcp(settings.listen.host, settings.listen.port, error);
        if (listenFd < 0) return CannotListen(settings.listen, "--listen", error, log);
        MakeNonBlocking(listenFd);
        const std::string name = BoundName(listenFd);
        protocol::TcpTarget listening = settings.listen;
        listening.port = name.substr(name.rfind(':') + 1);
        const bool plain = listening.framing == protocol::FrameFormat::Mbap && !listening.tls;
        log.line("listening on " + (plain ? name : protocol::Describe(listening)));
    }
    std::optional<DatagramServer> udp;
    if (const auto* on = settings.listen.udp  ? &settings.listen
                         : settings.listenUdp ? &*settings.listenUdp
                                              : nullptr) {
        int error = 0;
        const int fd = settings.udpListener ? settings.udpListener(error)
                                            : ListenUdp(on->host, on->port, error);
        if (fd < 0) {
            if (listenFd >= 0) CloseDescriptor(listenFd);
            return CannotListen(*on, settings.listen.udp ? "--listen" : "--listen-udp", error, log);
        }
        MakeNonBlocking(fd);
        udp.emplace(answerer, waiter, fd);
        log.line("listening on udp://" + BoundName(fd));
    }
    // Plain Modbus TCP is answered straight onto the socket, unless the frames are traced.
    const bool direct = settings.listen.framing == protocol::FrameFormat::Mbap &&
                        !settings.listen.tls && !settings.trace && answerer.answersOnSocket();

    // Each client takes a descriptor: no more are served than the limit leaves room for,
    // with one spare to accept a newcomer before the idlest makes room, and a few for the
    // dump and the system's own.
    constexpr std::size_t kSpareDescriptors = 4;
    std::size_t maxClients = settings.maxClients;
    if (const auto room = DescriptorsLeft(); room && room->left < maxClients + kSpareDescriptors) {
        maxClients = room->left > kSpareDescriptors ? room->left - kSpareDescriptors : 1;
        log.line("plc2modbus: serving at most " + std::to_string(maxClients) + " clients, not " +
                 std::to_string(settings.maxClients) + ": the descriptor limit (ulimit -n) is " +
                 std::to_string(room->limit));
    }
    std::list<Client> clients;
    // The client that has been idle longest; one that has never sent a whole request before
    // any that has, which is an HMI at work.
    const auto idlest = [&] {
        return std::min_element(
            clients.begin(), clients.end(), [](const Client& a, const Client& b) {
                return std::tie(a.served, a.lastRequest) < std::tie(b.served, b.lastRequest);
            });
    };
    const auto closeClient = [&](std::list<Client>::iterator client, std::string_view why) {
        if (!why.empty() && !settings.quiet)
            log.line(client->session.peer() + " " + std::string(why));
        answerer.forget(client->session.peer());
        return clients.erase(client);  // its stream closes the socket
    };
    // Accepting pauses for a moment when no descriptor is left, instead of spinning.
    Clock::time_point acceptResumes{};
    bool toldNoDescriptors = false;
    for (;;) {
        const bool acceptPaused = Clock::now() < acceptResumes;
        auto fds = waiter.fds(acceptPaused ? -1 : listenFd);
        // Wake in time for the first client that falls idle or leaves a request half sent.
        Clock::time_point wake = Clock::now() + std::chrono::minutes(1);
        if (acceptPaused) wake = std::min(wake, acceptResumes);
        for (const Client& client : clients) {
            fds.push_back({client.session.stream().fd(), kReadable});
            wake = std::min(wake, client.lastRequest + settings.idleTimeout);
            if (!client.ready) wake = std::min(wake, client.lastRequest + kPartialRequestDeadline);
            if (client.session.hasPartial())
                wake = std::min(wake, client.partialSince + kPartialRequestDeadline);
            if (client.session.stream().buffered()) wake = Clock::now();
        }
        const std::size_t clientSlots = fds.size();
        if (answerer.laterFd() >= 0) fds.push_back({answerer.laterFd(), kReadable});
        const std::size_t udpSlot = fds.size();
        if (udp) fds.push_back({udp->fd(), kReadable});
        wake = std::min({wake, answerer.laterWake(), waiter.due()});
        if (PollItems(fds.data(), fds.size(), MillisecondsUntil(wake)) < 0 &&
            !Interrupted(LastError()))
            break;
        if (!waiter.handle(fds)) break;
        waiter.runDue();

        const auto now = Clock::now();
        auto client = clients.begin();
        for (std::size_t i = kFirstClientSlot; i < clientSlots; ++i) {
            if (fds[i].revents || client->session.stream().buffered()) {
                std::string why;
                if (ReadClient(*client, now, why) == Turn::Closed) {
                    client = closeClient(client, why);
                    continue;
                }
            }
            // A handshake is a partial request too: it has as long as one to finish.
            if (!client->ready && now - client->lastRequest >= kPartialRequestDeadline) {
                client = closeClient(client, "did not finish its TLS handshake, closed");
                continue;
            }
            if (client->session.hasPartial() &&
                now - client->partialSince >= kPartialRequestDeadline) {
                client = closeClient(client, "sent part of a request and no more, closed");
                continue;
            }
            if (now - client->lastRequest >= settings.idleTimeout) {
                client = closeClient(client, "idle, closed");
                continue;
            }
            ++client;
        }
        if (udp && fds[udpSlot].revents) udp->receive();
        if (answerer.answersLater()) {
            answerer.laterTurn();
            for (auto c = clients.begin(); c != clients.end();)
                c = c->session.failed() ? closeClient(c, "did not take its answers, closed")
                                        : std::next(c);
        }

        if (listenFd >= 0 && fds[kOwnSlot].revents) {
            for (;;) {
                sockaddr_storage address{};
                int length = sizeof address;
                const int fd = AcceptNonBlocking(listenFd, &address, &length);
                if (fd < 0) {
                    const int error = LastError();
                    if (OutOfDescriptors(error) && !clients.empty()) {
                        // Descriptors ran out below the cap (others hold some): the idlest
                        // client makes room, so that an HMI is never locked out.
                        closeClient(idlest(), std::string("closed to make room: ") +
                                                  ErrorName(error) + ", and it was idle longest");
                        continue;
                    }
                    if (OutOfDescriptors(error)) {
                        acceptResumes = Clock::now() + kAcceptPause;
                        if (!toldNoDescriptors)
                            log.line(std::string("plc2modbus: cannot accept a client: ") +
                                     ErrorName(error) + "; new clients wait (told once a run)");
                        toldNoDescriptors = true;
                    }
                    break;
                }
                if (clients.size() >= maxClients) {
                    closeClient(idlest(), "closed to make room: " + std::to_string(maxClients) +
                                              " clients are connected, and it was idle longest");
                }
                std::unique_ptr<Stream> stream = tls ? tls->accept(fd) : SocketStream(fd);
                if (!stream) continue;
                const auto at = Clock::now();
                clients.push_back({ClientSession(answerer, &waiter, settings.listen.framing,
                                                 std::move(stream), AddressName(&address), direct),
                                   at, at, false, /*ready=*/!tls});
            }
        }
    }
    clients.clear();
    if (listenFd >= 0) CloseDescriptor(listenFd);
    return 0;
}

}  // namespace plcmodbus::wire
