#include "wire/mbap_pipe.h"

#include <algorithm>

namespace plcmodbus::wire {

MbapPipe::MbapPipe(protocol::TcpTarget target, TlsFiles tls, std::chrono::milliseconds timeout,
                   std::function<void(const FrameEvent&)> trace)
    : target_(std::move(target)),
      tls_(std::move(tls)),
      timeout_(timeout),
      trace_(std::move(trace)) {}

void MbapPipe::send(std::span<const std::uint8_t> request, Done done) {
    if (!stream_) {
        auto opened = target_.tls ? ConnectTls(target_.host, target_.port, tls_, timeout_)
                                  : ConnectStream(target_.host, target_.port, timeout_);
        if (!opened) {
            lastFailure_ = opened.error();
            return done(Unanswered(Outcome::NotConnected, "not connected: " + lastFailure_));
        }
        stream_ = std::move(*opened);
        bytes_.clear();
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
    if (!sent) broke("connection lost: " + sent.error());
}

MbapPipe::Clock::time_point MbapPipe::wake() const {
    Clock::time_point first = Clock::time_point::max();
    for (const Waiting& w : waiting_) first = std::min(first, w.deadline);
    return first;
}

void MbapPipe::broke(const std::string& why) {
    stream_.reset();
    bytes_.clear();
    out_.clear();
    std::vector<Waiting> lost;
    lost.swap(waiting_);
    for (Waiting& w : lost) w.done(Unanswered(Outcome::Broke, why));
}

void MbapPipe::turn() {
    while (stream_) {
        std::uint8_t chunk[4096];
        const Result<std::size_t> n = stream_->read(chunk, sizeof chunk);
        if (!n) return broke("connection lost: " + n.error());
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
                return broke("bad answer: " + frame.problem);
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
