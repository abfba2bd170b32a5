#include "wire/mbap_pipe.h"

#include <algorithm>

#include "wire/sockets.h"

namespace plcmodbus::wire {

MbapPipe::MbapPipe(protocol::TcpTarget target, TlsFiles tls, std::chrono::milliseconds timeout,
                   std::function<void(const FrameEvent&)> trace, Opener open)
    : target_(std::move(target)),
      tls_(std::move(tls)),
      timeout_(timeout),
      trace_(std::move(trace)),
      open_(std::move(open)) {
    if (!open_)
        open_ = [this]() -> Result<std::unique_ptr<Stream>> {
            return target_.tls ? ConnectTls(target_.host, target_.port, tls_, timeout_)
                               : ConnectStream(target_.host, target_.port, timeout_);
        };
}

MbapPipe::~MbapPipe() {
    if (connector_.joinable()) connector_.join();  // bounded by the timeout
    if (ended_) {
        CloseDescriptor(ended_->first);
        CloseDescriptor(ended_->second);
    }
}

int MbapPipe::fd() const {
    if (connector_.joinable() && ended_) return ended_->first;
    return stream_ ? stream_->fd() : -1;
}

void MbapPipe::startConnecting() {
    if (!ended_) ended_ = ConnectedPair();
    if (!ended_) {
        made_ = Failure{"cannot make a socket pair"};
        connectFailure_ = "cannot make a socket pair";
        return;
    }
    connector_ = std::thread([this] {
        made_ = open_();
        const char done = 1;
        (void)SendSome(ended_->second, &done, 1);
    });
}

void MbapPipe::finishConnecting() {
    connector_.join();
    char done = 0;
    (void)ReadSome(ended_->first, &done, 1);
    if (made_) {
        stream_ = std::move(*made_);
        bytes_.clear();
        // Each request's time for its answer starts when it can go out.
        for (Waiting& w : waiting_) w.deadline = Clock::now() + timeout_;
        return;
    }
    // Every request that waited for this attempt has its answer now.
    connectFailure_ = made_.error();
    out_.clear();
    std::vector<Waiting> lost;
    lost.swap(waiting_);
    for (Waiting& w : lost)
        w.done(Unanswered(Outcome::NotConnected, "not connected: " + made_.error()));
}

std::optional<std::string> MbapPipe::takeConnectFailure() {
    std::optional<std::string> failure;
    failure.swap(connectFailure_);
    return failure;
}

void MbapPipe::send(std::span<const std::uint8_t> request, Done done) {
    if (!stream_ && !connector_.joinable()) {
        startConnecting();
        if (!connector_.joinable())
            return done(Unanswered(Outcome::NotConnected, "not connected: " + made_.error()));
    }
    // An id no waiting request has: after 65536 requests the ids come round again.
    while (std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const Waiting& w) { return w.transaction == nextTransaction_; }))
        ++nextTransaction_;
    const std::uint16_t transaction = nextTransaction_++;
    const auto frame =
        protocol::EncodeFrame(protocol::FrameFormat::Mbap,
                              {transaction, request[0], {request.begin() + 1, request.end()}});
    if (trace_) trace_(FrameEvent{true, protocol::FrameFormat::Mbap, frame});
    out_.insert(out_.end(), frame.begin(), frame.end());
    waiting_.push_back(
        {transaction, {request.begin(), request.end()}, Clock::now() + timeout_, std::move(done)});
}

void MbapPipe::flush() {
    if (!stream_ || out_.empty()) return;
    const Result<void> sent = stream_->write(out_, Clock::now() + timeout_);
    out_.clear();
    if (!sent) broke(Outcome::Broke, "connection lost: " + sent.error());
}

MbapPipe::Clock::time_point MbapPipe::wake() const {
    Clock::time_point first = Clock::time_point::max();
    if (connector_.joinable()) return first;  // the end of the attempt wakes fd()
    for (const Waiting& w : waiting_) first = std::min(first, w.deadline);
    return first;
}

void MbapPipe::broke(Outcome outcome, const std::string& why) {
    stream_.reset();
    bytes_.clear();
    out_.clear();
    std::vector<Waiting> lost;
    lost.swap(waiting_);
    for (Waiting& w : lost) w.done(Unanswered(outcome, why));
}

void MbapPipe::turn() {
    if (connector_.joinable()) {
        // Still connecting: nothing to read yet, and no request is given up before the
        // attempt, which has a timeout of its own, has ended.
        if (!AwaitReadable(ended_->first, Clock::now(), -1)) return;
        finishConnecting();
    }
    while (stream_) {
        std::uint8_t chunk[4096];
        const Result<std::size_t> n = stream_->read(chunk, sizeof chunk);
        if (!n) return broke(Outcome::Broke, "connection lost: " + n.error());
        if (*n == 0) break;
        bytes_.insert(bytes_.end(), chunk, chunk + *n);
        std::size_t used = 0;
        for (;;) {
            const std::span<const std::uint8_t> rest(bytes_.data() + used, bytes_.size() - used);
            const protocol::DecodedFrame frame = protocol::DecodeFrame(
                protocol::FrameFormat::Mbap, protocol::Direction::Answer, rest);
            if (frame.state == protocol::FrameState::Incomplete) break;
            if (trace_)
                trace_(FrameEvent{false, protocol::FrameFormat::Mbap,
                                  rest.first(std::max<std::size_t>(frame.length, 1))});
            // Bytes that are no Modbus TCP: nothing after them on this connection can be trusted.
            if (frame.state == protocol::FrameState::Broken)
                return broke(Outcome::Malformed, "bad answer: " + frame.problem);
            const auto match = std::find_if(
                waiting_.begin(), waiting_.end(),
                [&](const Waiting& w) { return w.transaction == frame.adu.transaction; });
            if (match != waiting_.end()) {
                answeredAny_ = true;
                Waiting w = std::move(*match);
                waiting_.erase(match);
                w.done(Checked(w.request, rest.first(frame.length),
                               {protocol::kMbapHeaderLength, 0, w.transaction}));
            }
            used += frame.length;
        }
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(used));
        if (*n < sizeof chunk && !stream_->buffered()) break;
    }
    const auto now = Clock::now();
    for (std::size_t i = 0; i < waiting_.size();) {
        if (waiting_[i].deadline > now) {
            ++i;
            continue;
        }
        Waiting w = std::move(waiting_[i]);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
        w.done(Unanswered(Outcome::Timeout, "timeout"));
    }
}

}  // namespace plcmodbus::wire
