#include "wire/link.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "protocol/pdu.h"
#include "wire/sockets.h"

namespace plcmodbus::wire {

namespace {

// libmodbus's own codes in its words, the system's in the system's.
std::string ErrorText(int error) {
    return error >= MODBUS_ENOBASE ? modbus_strerror(error) : ErrnoText(error);
}

Transaction Stopped() {
    Transaction stopped = Unanswered(Outcome::Stopped, "stopped");
    stopped.stopped = true;
    return stopped;
}

bool IsConnectionError(int error) {
    return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == EBADF ||
           error == ECONNREFUSED;
}

// True when the answer's transaction id is one this connection used before `current`:
// within the last half of the id space, so that the ids may wrap.
bool IsEarlier(const std::uint8_t* answer, std::uint16_t current) {
    const auto id = static_cast<std::uint16_t>(answer[0] << 8 | answer[1]);
    const auto behind = static_cast<std::uint16_t>(current - id);
    return behind != 0 && behind < 0x8000;
}

bool IsEarlierId(std::uint16_t id, std::uint16_t current) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(id >> 8),
                                   static_cast<std::uint8_t>(id & 0xFF)};
    return IsEarlier(bytes, current);
}

protocol::Adu AduOf(std::uint16_t transaction, std::span<const std::uint8_t> pdu) {
    return {transaction, pdu[0], {pdu.begin() + 1, pdu.end()}};
}

}  // namespace

Transaction Unanswered(Outcome outcome, std::string why) {
    Transaction t{{}, std::move(why), protocol::ExceptionCode::None, false};
    t.outcome = outcome;
    return t;
}

Transaction Checked(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> adu,
                    const protocol::Framing& framing) {
    const protocol::Answer checked = protocol::CheckAnswer(pdu, adu, framing);
    if (!checked.problem.empty()) {
        Transaction malformed{{}, checked.problem, protocol::ExceptionCode::None, true};
        malformed.outcome = Outcome::Malformed;
        return malformed;
    }
    if (checked.exception != protocol::ExceptionCode::None) {
        Transaction refused{
            {}, protocol::ExceptionText(checked.exception), checked.exception, true};
        refused.outcome = Outcome::Exception;
        return refused;
    }
    return {checked.entities, {}, protocol::ExceptionCode::None, true, false, checked.pdu};
}

LinkOptions LinkOptionsOf(const protocol::LineSettings& line) {
    LinkOptions options;
    options.tls = line.tls;
    options.serial = line.controls;
    options.echo = line.echo;
    options.pause = std::chrono::milliseconds(line.pauseMs);
    options.connectDelay = std::chrono::milliseconds(line.connectDelayMs);
    return options;
}

Link::Link(const protocol::Target& target, int unit, std::chrono::milliseconds timeout,
           std::optional<std::chrono::milliseconds> drain, LinkOptions options)
    : target_(target),
      unit_(unit),
      timeout_(timeout),
      drain_(drain.value_or(timeout)),
      options_(std::move(options)) {}

Link::~Link() { drop(); }

Link::Link(Link&& other) noexcept
    : target_(std::move(other.target_)),
      unit_(other.unit_),
      timeout_(other.timeout_),
      drain_(other.drain_),
      lineUnsettled_(other.lineUnsettled_),
      options_(std::move(other.options_)),
      ctx_(other.ctx_),
      stream_(std::move(other.stream_)),
      connected_(other.connected_),
      answeredAny_(other.answeredAny_),
      requestsSent_(other.requestsSent_),
      transactionId_(other.transactionId_),
      stopFd_(other.stopFd_),
      connectionsLost_(other.connectionsLost_),
      lastLoss_(std::move(other.lastLoss_)) {
    other.ctx_ = nullptr;
    other.connected_ = false;
}

bool Link::framed() const {
    // A trace shows every byte that came, a frame libmodbus would drop (a bad CRC) too.
    if (options_.ownFraming || options_.trace) return true;
    if (const auto* tcp = std::get_if<protocol::TcpTarget>(&target_))
        return tcp->framing != protocol::FrameFormat::Mbap || tcp->tls;
    const auto& serial = std::get<protocol::SerialTarget>(target_);
    return serial.framing != protocol::FrameFormat::Rtu || options_.echo ||
           options_.serial.rtsUp.has_value();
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
    if (const auto* tcp = std::get_if<protocol::TcpTarget>(&target_)) {
        opened = tcp->tls ? ConnectTls(tcp->host, tcp->port, options_.tls, timeout_)
                          : ConnectStream(tcp->host, tcp->port, timeout_);
    } else {
        opened = OpenSerialStream(std::get<protocol::SerialTarget>(target_), options_.serial);
    }
    if (!opened) return Failure{opened.error()};
    stream_ = std::move(*opened);
    connected_ = true;
    return {};
}

void Link::drop() {
    stream_.reset();
    connected_ = false;
    if (!ctx_) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    ctx_ = nullptr;
    connected_ = false;
}

Result<void> Link::connect() {
    if (connected_) return {};
    drop();
    if (framed()) {
        if (Result<void> opened = connectStream(); !opened) return opened;
        rest(options_.connectDelay);
        return {};
    }
    if (const auto* tcp = std::get_if<protocol::TcpTarget>(&target_)) {
        // modbus_new_tcp takes dotted IPv4 only; the _pi variant resolves names and IPv6.
        ctx_ = modbus_new_tcp_pi(tcp->host.c_str(), tcp->port.c_str());
    } else {
        const auto& serial = std::get<protocol::SerialTarget>(target_);
        ctx_ = modbus_new_rtu(serial.device.c_str(), serial.baud, serial.parity, serial.dataBits,
                              serial.stopBits);
    }
    if (!ctx_) return Failure{ErrorText(errno)};
    // libmodbus's own recovery retries forever or sleeps; recovery happens here instead.
    modbus_set_error_recovery(ctx_, MODBUS_ERROR_RECOVERY_NONE);
    modbus_set_slave(ctx_, unit_);
    // Set before connecting, which waits as long. With no byte timeout the response timeout
    // is the deadline of the whole answer, so a device that drips its answer a byte at a
    // time cannot stretch it.
    setResponseTimeout(timeout_);
    modbus_set_byte_timeout(ctx_, 0, 0);
    ClearSocketError();
#ifdef _WIN32
    // libmodbus waits on a Windows connect for writing only, where Winsock reports a refusal
    // among the exceptions: it would wait out the timeout and tell no reason. The socket is
    // connected here instead, as libmodbus would, and handed to it.
    if (const auto* tcp = std::get_if<protocol::TcpTarget>(&target_)) {
        int error = 0;
        const int s = ConnectTcp(tcp->host, tcp->port, timeout_, error);
        if (s < 0) {
            drop();
            return Failure{ConnectErrorText(error)};
        }
        modbus_set_socket(ctx_, s);
        connected_ = true;
        rest(options_.connectDelay);
        return {};
    }
#endif
    if (modbus_connect(ctx_) == -1) {
        const int error = SocketError();
        drop();
        return Failure{error >= MODBUS_ENOBASE ? ErrorText(error) : ConnectErrorText(error)};
    }
    if (const auto* serial = std::get_if<protocol::SerialTarget>(&target_)) {
        if (Result<void> mode = ApplyRs485(ctx_, *serial, options_.serial); !mode) {
            drop();
            return mode;
        }
    }
    connected_ = true;
    rest(options_.connectDelay);
    return {};
}

void Link::setResponseTimeout(std::chrono::milliseconds timeout) {
    // The library takes at most 999,999 µs besides the seconds.
    const auto ms = static_cast<std::uint32_t>(std::max<long long>(1, timeout.count()));
    modbus_set_response_timeout(ctx_, ms / 1000, (ms % 1000) * 1000);
}

void Link::recover() {
    if (!ctx_ && !stream_) return;  // already dropped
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
    constexpr int kRounds = 64;
    const auto silence = std::max<long long>(1, drain_.count());
    if (stream_) {
        for (int round = 0; round < kRounds; ++round) {
            if (!stream_->buffered() &&
                !AwaitReadable(stream_->fd(), Clock::now() + std::chrono::milliseconds(silence),
                               -1))
                return true;
            std::uint8_t discard[256];
            if (!stream_->read(discard, sizeof discard)) break;
        }
        return false;
    }
    modbus_flush(ctx_);
#ifdef _WIN32
    // A serial line is no socket there: libmodbus's own wait stands in for poll, each
    // frame or fragment it takes starting the silence anew.
    setResponseTimeout(std::chrono::milliseconds(silence));
    for (int round = 0; round < kRounds; ++round) {
        std::uint8_t discard[MODBUS_MAX_ADU_LENGTH];
        if (modbus_receive_confirmation(ctx_, discard) == -1 && errno == ETIMEDOUT) {
            modbus_flush(ctx_);
            return true;
        }
        modbus_flush(ctx_);
    }
    return false;
#else
    const int fd = modbus_get_socket(ctx_);
    for (int round = 0; round < kRounds; ++round) {
        PollItem line{fd, kReadable};
        const int ready =
            PollItems(&line, 1, static_cast<int>(std::min<long long>(silence, INT_MAX)));
        if (ready < 0 && Interrupted(LastError())) continue;
        if (ready == 0) return true;
        std::uint8_t discard[256];
        if (ready < 0 || ReadSome(fd, discard, sizeof discard) <= 0) break;
    }
    return false;
#endif
}

Link::Awaited Link::awaitAnswer(Clock::time_point deadline) const {
    if (stopFd_ < 0) return Awaited::Answer;
#ifdef _WIN32
    // Only sockets are waited on there; a serial line is left to libmodbus.
    if (!std::holds_alternative<protocol::TcpTarget>(target_)) return Awaited::Answer;
#endif
    PollItem fds[2] = {{modbus_get_socket(ctx_), kReadable}, {stopFd_, kReadable}};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready = PollItems(fds, 2, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && Interrupted(LastError())) continue;
        // Nothing readable by the deadline: libmodbus finds the timeout itself.
        return ready > 0 && fds[1].revents ? Awaited::Stopped : Awaited::Answer;
    }
}

// Sends the request in `pdu` (the unit id first). Over TCP the MBAP header is built here
// with a transaction id of its own, because libmodbus's raw sender always sends 0, and a
// duplicated or late answer could not be told from the answer to this request.
bool Link::send(std::span<const std::uint8_t> pdu) {
    if (!std::holds_alternative<protocol::TcpTarget>(target_)) {
        // Whatever a device sent unasked since the last answer is not the next answer.
        modbus_flush(ctx_);
        return modbus_send_raw_request(ctx_, pdu.data(), static_cast<int>(pdu.size())) != -1;
    }
    ++transactionId_;
    std::vector<std::uint8_t> adu{static_cast<std::uint8_t>(transactionId_ >> 8),
                                  static_cast<std::uint8_t>(transactionId_ & 0xFF),
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(pdu.size() >> 8),
                                  static_cast<std::uint8_t>(pdu.size() & 0xFF)};
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    const int fd = modbus_get_socket(ctx_);
    std::size_t sent = 0;
    while (sent < adu.size()) {
        const long n = SendSome(fd, adu.data() + sent, adu.size() - sent);
        if (n < 0 && Interrupted(LastError())) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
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
    return std::nullopt;
}

Transaction Link::transact(std::span<const std::uint8_t> pdu) {
    if (framed()) return transactFramed(pdu);
    for (int attempt = 0;; ++attempt) {
        if (auto early = beforeRequest()) return *early;
        std::uint8_t answer[MODBUS_MAX_ADU_LENGTH];
        int length = -1;
        ++requestsSent_;
        const bool tcp = std::holds_alternative<protocol::TcpTarget>(target_);
        const auto deadline = Clock::now() + timeout_;
        ClearSocketError();
        if (send(pdu)) {
            if (awaitAnswer(deadline) == Awaited::Stopped) {
                recover();
                return Stopped();
            }
            setResponseTimeout(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            length = modbus_receive_confirmation(ctx_, answer);
            // An answer to an earlier request of this connection, sent twice or late, is
            // skipped; the answer to this one may still come before the deadline.
            while (tcp && length >= 2 && IsEarlier(answer, transactionId_)) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    length = -1;
                    errno = ETIMEDOUT;
                    break;
                }
                setResponseTimeout(left);
                length = modbus_receive_confirmation(ctx_, answer);
            }
        }
        const int error = SocketError();

        if (length < 0 && IsConnectionError(error)) {
            ++connectionsLost_;
            lastLoss_ = ErrorText(error);
            drop();
            if (attempt == 0) continue;  // the connection broke: once more over a new one
        }
        if (length < 0) {
            recover();
            if (error == ETIMEDOUT) return Unanswered(Outcome::Timeout, "timeout");
            return Unanswered(IsConnectionError(error) ? Outcome::Broke : Outcome::Timeout,
                              ErrorText(error));
        }
        answeredAny_ = true;
        const std::span<const std::uint8_t> adu(answer, static_cast<std::size_t>(length));
        const protocol::Framing framing{static_cast<std::size_t>(modbus_get_header_length(ctx_)),
                                        tcp ? 0u : 2u,
                                        tcp ? std::optional(transactionId_) : std::nullopt};
        Transaction checked = Checked(pdu, adu, framing);
        if (!checked.error.empty() && checked.exception == protocol::ExceptionCode::None) recover();
        return checked;
    }
}

Transaction Link::broadcast(std::span<const std::uint8_t> pdu) {
    if (auto early = beforeRequest()) return *early;
    ++requestsSent_;
    bool sent = false;
    if (framed()) {
        const protocol::FrameFormat format = protocol::FramingOf(target_);
        const std::vector<std::uint8_t> request =
            protocol::EncodeFrame(format, AduOf(++transactionId_, pdu));
        trace(true, format, request);
        sent = static_cast<bool>(stream_->write(request, Clock::now() + timeout_));
    } else {
        sent = send(pdu);
    }
    if (!sent) {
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

Transaction Link::transactFramed(std::span<const std::uint8_t> pdu) {
    const protocol::FrameFormat format = protocol::FramingOf(target_);
    const bool overTcp = std::holds_alternative<protocol::TcpTarget>(target_);
    for (int attempt = 0;; ++attempt) {
        if (auto early = beforeRequest()) return *early;
        ++transactionId_;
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
        if (const Result<void> sent = stream_->write(request, deadline); !sent)
            got = {Received::Broke, sent.error()};
        else
            got = receiveFrame(request, deadline, answer);
        switch (got.kind) {
            case Received::Answer: break;
            case Received::Broke:
                ++connectionsLost_;
                lastLoss_ = got.why;
                drop();
                if (attempt == 0 && overTcp) continue;  // once more over a new connection
                return Unanswered(Outcome::Broke, lastLoss_);
            case Received::Stopped: recover(); return Stopped();
            case Received::Timeout: recover(); return Unanswered(Outcome::Timeout, got.why);
            case Received::Malformed:
                // Something came: a device that answers nonsense is still there.
                answeredAny_ = true;
                recover();
                Transaction bad{{}, "bad answer: " + got.why, protocol::ExceptionCode::None, true};
                bad.outcome = Outcome::Malformed;
                return bad;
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
