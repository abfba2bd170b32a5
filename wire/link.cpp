#include "wire/link.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "protocol/pdu.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

Transaction Stopped() { return Unanswered(Outcome::Stopped, "stopped"); }

// True when `id` is one this connection used before `current`: within the last half of the
// id space, so that the ids may wrap.
bool IsEarlierId(std::uint16_t id, std::uint16_t current) {
    const auto behind = static_cast<std::uint16_t>(current - id);
    return behind != 0 && behind < 0x8000;
}

protocol::Adu AduOf(std::uint16_t transaction, std::span<const std::uint8_t> pdu) {
    return {transaction, pdu[0], {pdu.begin() + 1, pdu.end()}};
}

}  // namespace

Transaction Unanswered(Outcome outcome, std::string why) {
    return {{}, std::move(why), protocol::ExceptionCode::None, outcome};
}

Transaction Checked(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> adu,
                    const protocol::Framing& framing) {
    const protocol::Answer checked = protocol::CheckAnswer(pdu, adu, framing);
    if (!checked.problem.empty())
        return {{}, checked.problem, protocol::ExceptionCode::None, Outcome::Malformed};
    if (checked.exception != protocol::ExceptionCode::None) {
        return {
            {}, protocol::ExceptionText(checked.exception), checked.exception, Outcome::Exception};
    }
    return {checked.entities, {}, protocol::ExceptionCode::None, Outcome::Good, checked.pdu};
}

LinkOptions LinkOptionsOf(const protocol::LineSettings& line) {
    LinkOptions options;
    options.tls = line.tls;
    options.serial = line.controls;
    options.echo = line.echo;
    options.pause = std::chrono::milliseconds(line.pauseMs);
    options.connectDelay = std::chrono::milliseconds(line.connectDelayMs);
    options.retries = line.retries.value_or(2);
    options.retryWrites = line.retryWrites;
    return options;
}

Link::Link(const protocol::Target& target, int unit, std::chrono::milliseconds timeout,
           std::optional<std::chrono::milliseconds> drain, LinkOptions options)
    : target_(target),
      unit_(unit),
      timeout_(timeout),
      drain_(drain.value_or(timeout)),
      options_(std::move(options)) {
    if (const auto* serial = std::get_if<protocol::SerialTarget>(&target_))
        frameSilence_ = protocol::FrameSilence(*serial);
}

Link::~Link() { drop(); }

Link::Link(Link&& other) noexcept
    : target_(std::move(other.target_)),
      unit_(other.unit_),
      timeout_(other.timeout_),
      drain_(other.drain_),
      frameSilence_(other.frameSilence_),
      lastHeard_(other.lastHeard_),
      lineUnsettled_(other.lineUnsettled_),
      options_(std::move(other.options_)),
      stream_(std::move(other.stream_)),
      connected_(other.connected_),
      answeredAny_(other.answeredAny_),
      requestsSent_(other.requestsSent_),
      transactionId_(other.transactionId_),
      stopFd_(other.stopFd_),
      connectionsLost_(other.connectionsLost_),
      lastLoss_(std::move(other.lastLoss_)),
      everConnected_(other.everConnected_),
      lastOutcome_(other.lastOutcome_) {
    other.connected_ = false;
}

bool Link::rest(std::chrono::milliseconds time) const {
    if (time.count() <= 0) return true;
    if (stopFd_ < 0) {
        std::this_thread::sleep_for(time);
        return true;
    }
    return !AwaitReadable(stopFd_, Clock::now() + time, -1);
}

void Link::trace(bool sent, protocol::FrameFormat format,
                 std::span<const std::uint8_t> bytes) const {
    if (options_.trace) options_.trace(FrameEvent{sent, format, bytes});
}

Result<void> Link::connectStream() {
    Result<std::unique_ptr<Stream>> opened = Failure{""};
    if (options_.open) {
        opened = options_.open(target_);
    } else if (const auto* tcp = std::get_if<protocol::TcpTarget>(&target_)) {
        opened = tcp->tls   ? ConnectTls(tcp->host, tcp->port, options_.tls, timeout_)
                 : tcp->udp ? ConnectDatagrams(tcp->host, tcp->port)
                            : ConnectStream(tcp->host, tcp->port, timeout_);
    } else {
        opened = OpenSerialStream(std::get<protocol::SerialTarget>(target_), options_.serial);
    }
    if (!opened) return Failure{opened.error()};
    stream_ = std::move(*opened);
    connected_ = true;
    everConnected_ = true;
    return {};
}

std::string Link::hint() const {
    const auto* tcp = std::get_if<protocol::TcpTarget>(&target_);
    if (answeredAny_ || !everConnected_ || !tcp || tcp->tls || tcp->udp ||
        protocol::FramingOf(target_) != protocol::FrameFormat::Mbap)
        return {};
    if (lastOutcome_ == Outcome::Broke)
        return "the device closed the connection at the request: is it RTU over TCP "
               "(rtu+tcp://) or TLS (tls://)?";
    if (lastOutcome_ == Outcome::Timeout)
        return "the device took the connection, but no answer came from unit " +
               std::to_string(unit_) + "; scan --units finds the units it has";
    return {};
}

void Link::drop() {
    stream_.reset();
    connected_ = false;
}

Result<void> Link::connect() {
    if (connected_) return {};
    drop();
    if (Result<void> opened = connectStream(); !opened) return opened;
    rest(options_.connectDelay);
    return {};
}

void Link::recover() {
    if (!stream_) return;  // already dropped
    if (const auto* tcp = std::get_if<protocol::TcpTarget>(&target_); tcp && tcp->udp) {
        return;  // no connection to renew: a late answer is told by its transaction id
    }
    if (std::holds_alternative<protocol::TcpTarget>(target_)) {
        drop();
        return;
    }
    lineUnsettled_ = !drainLine();
}

bool Link::drainLine() {
    // An RTU line has no transaction ids: an answer that comes after its timeout cannot be
    // told from the answer to the next request. A device may answer as late as it likes, so
    // the line must stay silent for as long as an answer was waited for (or the drain time
    // the user set) before anything is sent again; whatever comes meanwhile is discarded,
    // and every byte starts the silence anew. A device that never falls silent is given up
    // on after a bounded number of rounds, and the line is then not used.
    // With no drain time, only until 3.5 characters after the last byte heard: a line that
    // was silent is ready at once.
    constexpr int kRounds = 64;
    const auto silence = std::max<long long>(1, drain_.count());
    for (int round = 0; round < kRounds; ++round) {
        const auto until = drain_.count() == 0 ? lastHeard_ + frameSilence_
                                               : Clock::now() + std::chrono::milliseconds(silence);
        if (!stream_->buffered() && !AwaitReadable(stream_->fd(), until, -1)) return true;
        std::uint8_t discard[256];
        const auto got = stream_->read(discard, sizeof discard);
        if (!got) break;
        if (*got > 0) lastHeard_ = Clock::now();
    }
    return false;
}

std::optional<Transaction> Link::beforeRequest() {
    if (const Result<void> connected = connect(); !connected)
        return Unanswered(Outcome::NotConnected, "not connected: " + connected.error());
    if (lineUnsettled_) {
        lineUnsettled_ = !drainLine();
        // An answer now could be a late one to an earlier request: nothing is sent.
        if (lineUnsettled_) return Unanswered(Outcome::Malformed, "the line does not fall silent");
    }
    if (!rest(options_.pause)) return Stopped();
    // A serial line's frames are told apart by 3.5 characters of silence.
    if (frameSilence_.count() > 0) std::this_thread::sleep_until(lastHeard_ + frameSilence_);
    return std::nullopt;
}

Transaction Link::broadcast(std::span<const std::uint8_t> pdu) {
    if (auto early = beforeRequest()) return *early;
    ++requestsSent_;
    const protocol::FrameFormat format = protocol::FramingOf(target_);
    const std::vector<std::uint8_t> request =
        protocol::EncodeFrame(format, AduOf(++transactionId_, pdu));
    trace(true, format, request);
    if (!stream_->write(request, Clock::now() + timeout_)) {
        drop();
        return Unanswered(Outcome::Broke, "the broadcast could not be sent");
    }
    if (!rest(kTurnaround)) return Stopped();
    return {};
}

Link::Received Link::receiveFrame(std::span<const std::uint8_t> request, Clock::time_point deadline,
                                  protocol::Adu& answer) {
    const protocol::FrameFormat format = protocol::FramingOf(target_);
    std::vector<std::uint8_t> bytes;
    // What the longest frame of any framing takes, twice: past that no frame is coming.
    constexpr std::size_t kMostBuffered = 2 * (2 * protocol::kLongestPdu + 5);
    // Reads more; Answer when some came.
    const auto more = [&]() -> Received {
        bool stopped = false;
        if (!stream_->buffered() && !AwaitReadable(stream_->fd(), deadline, stopFd_, &stopped))
            return stopped ? Received{Received::Stopped, "stopped"}
                           : Received{Received::Timeout, "timeout"};
        std::uint8_t chunk[512];
        const Result<std::size_t> got = stream_->read(chunk, sizeof chunk);
        if (!got) return {Received::Broke, got.error()};
        if (*got > 0) lastHeard_ = Clock::now();
        bytes.insert(bytes.end(), chunk, chunk + *got);
        return {};
    };
    if (options_.echo) {
        // The adapter hears its own request first: exactly its bytes, or nothing is trusted.
        while (bytes.size() < request.size()) {
            if (Received got = more(); got.kind != Received::Answer) {
                if (got.kind == Received::Timeout)
                    got.why = "timeout: the line's echo of the request did not come";
                return got;
            }
        }
        if (!std::equal(request.begin(), request.end(), bytes.begin()))
            return {Received::Malformed, "the line's echo differs from the request"};
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(request.size()));
    }
    for (;;) {
        const protocol::DecodedFrame frame =
            protocol::DecodeFrame(format, protocol::Direction::Answer, bytes);
        if (frame.state == protocol::FrameState::Broken) {
            trace(false, format, bytes);
            return {Received::Malformed, frame.problem};
        }
        if (frame.state == protocol::FrameState::Complete) {
            trace(false, format, std::span(bytes).first(frame.length));
            // An answer to an earlier request of this connection, sent twice or late, is
            // skipped; the answer to this one may still come before the deadline.
            if (format == protocol::FrameFormat::Mbap && frame.adu.transaction != transactionId_) {
                if (!IsEarlierId(frame.adu.transaction, transactionId_))
                    return {Received::Malformed, "another transaction's answer"};
                bytes.erase(bytes.begin(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(frame.length));
                continue;
            }
            answer = frame.adu;
            return {};
        }
        if (bytes.size() > kMostBuffered) return {Received::Malformed, "no frame ends"};
        if (Received got = more(); got.kind != Received::Answer) {
            if (!bytes.empty() && got.kind == Received::Timeout) trace(false, format, bytes);
            return got;
        }
    }
}

Transaction Link::transact(std::span<const std::uint8_t> pdu) {
    const protocol::FrameFormat format = protocol::FramingOf(target_);
    const auto* tcp = std::get_if<protocol::TcpTarget>(&target_);
    const bool overTcp = tcp && !tcp->udp;
    const bool udp = tcp && tcp->udp;
    const bool write = pdu.size() > 1 && (pdu[1] == 5 || pdu[1] == 6 || pdu[1] == 15 ||
                                          pdu[1] == 16 || pdu[1] == 22 || pdu[1] == 23);
    int retried = 0;
    bool again = false;  // the same request once more, under its transaction id
    for (int attempt = 0;; ++attempt) {
        if (auto early = beforeRequest()) return *early;
        if (!again) ++transactionId_;
        again = false;
        ++requestsSent_;
        const std::vector<std::uint8_t> request =
            protocol::EncodeFrame(format, AduOf(transactionId_, pdu));
        const auto deadline = Clock::now() + timeout_;
        // Whatever came unasked since the last answer is not the next answer.
        for (std::uint8_t discard[256];
             stream_->buffered() || AwaitReadable(stream_->fd(), Clock::now(), -1);)
            if (const auto got = stream_->read(discard, sizeof discard); !got || *got == 0) break;
        trace(true, format, request);
        protocol::Adu answer;
        Received got;
        if (const Result<void> sent = stream_->write(request, deadline); !sent) {
            got = {Received::Broke, sent.error()};
        } else {
            // The wait for the answer starts once the request has left.
            stream_->awaitSent();
            got = receiveFrame(request, Clock::now() + timeout_, answer);
        }
        switch (got.kind) {
            case Received::Answer: break;
            case Received::Broke:
                ++connectionsLost_;
                lastLoss_ = got.why;
                drop();
                if (attempt == 0 && overTcp) continue;  // once more over a new connection
                lastOutcome_ = Outcome::Broke;
                return Unanswered(Outcome::Broke, lastLoss_);
            case Received::Stopped: recover(); return Stopped();
            case Received::Timeout:
                recover();
                if (udp && retried < options_.retries && (!write || options_.retryWrites)) {
                    ++retried;
                    again = true;
                    continue;
                }
                lastOutcome_ = Outcome::Timeout;
                return Unanswered(
                    Outcome::Timeout,
                    retried ? got.why + " (" + std::to_string(retried + 1) + " tries)" : got.why);
            case Received::Malformed:
                // Something came: a device that answers nonsense is still there.
                answeredAny_ = true;
                recover();
                return {{},
                        "bad answer: " + got.why,
                        protocol::ExceptionCode::None,
                        Outcome::Malformed};
        }
        answeredAny_ = true;
        std::vector<std::uint8_t> adu{answer.unit};
        adu.insert(adu.end(), answer.pdu.begin(), answer.pdu.end());
        Transaction checked = Checked(pdu, adu, protocol::Framing{1, 0, std::nullopt});
        if (!checked.error.empty() && checked.exception == protocol::ExceptionCode::None) recover();
        return checked;
    }
}

}  // namespace plcmodbus::wire
