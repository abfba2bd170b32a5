#include "capture/line_sniffer.h"

namespace plcmodbus::capture {

namespace {

using protocol::Direction;
using protocol::FrameState;

// The most bytes one frame takes: an ASCII frame of the longest PDU.
constexpr std::size_t kLongestFrame = 1 + 2 * (1 + protocol::kLongestPdu + 1) + 2;

}  // namespace

LineSniffer::LineSniffer(protocol::FrameFormat format, Micros silence, Micros timeout,
                         std::string line)
    : format_(format), silence_(silence), timeout_(timeout), line_(std::move(line)) {}

Heard LineSniffer::heard(Micros time) const {
    Heard h;
    h.time = time;
    h.server = line_;
    return h;
}

void LineSniffer::unanswered(std::vector<Heard>& out) {
    if (!waiting_) return;
    Heard h = heard(waiting_->time);
    h.unit = waiting_->unit;
    h.request = std::move(waiting_->pdu);
    out.push_back(std::move(h));
    waiting_.reset();
}

void LineSniffer::junk(std::vector<Heard>& out) {
    if (junk_ == 0) return;
    Heard h = heard(lastByte_);
    h.problem = std::to_string(junk_) + " bytes are no Modbus " +
                (format_ == protocol::FrameFormat::Ascii ? "ASCII" : "RTU") +
                " frame: " + junkProblem_;
    out.push_back(std::move(h));
    junk_ = 0;
}

void LineSniffer::frame(protocol::Adu& adu, Direction direction, std::vector<Heard>& out) {
    if (direction == Direction::Request) {
        unanswered(out);  // a new request: the one before it got no answer
        waiting_ = Waiting{lastByte_, adu.unit, std::move(adu.pdu)};
        if (waiting_->unit == 0) unanswered(out);  // a broadcast, which nobody answers
        return;
    }
    Heard h = heard(lastByte_);
    h.unit = adu.unit;
    const bool belongs = waiting_ && waiting_->unit == adu.unit && !adu.pdu.empty() &&
                         (adu.pdu[0] & 0x7F) == waiting_->pdu[0];
    if (belongs) {
        h.time = waiting_->time;
        h.request = std::move(waiting_->pdu);
        h.latency = lastByte_ - waiting_->time;
        waiting_.reset();
    }
    h.answer = std::move(adu.pdu);
    out.push_back(std::move(h));
}

void LineSniffer::cut(bool silence, std::vector<Heard>& out) {
    while (!buffer_.empty()) {
        // An answer is what follows a request; either way the CRC or LRC decides.
        const Direction expected = waiting_ ? Direction::Answer : Direction::Request;
        const Direction other = waiting_ ? Direction::Request : Direction::Answer;
        bool more = false;
        bool took = false;
        for (const Direction direction : {expected, other}) {
            protocol::DecodedFrame f = protocol::DecodeFrame(format_, direction, buffer_);
            if (f.state == FrameState::Complete) {
                junk(out);
                buffer_.erase(buffer_.begin(),
                              buffer_.begin() + static_cast<std::ptrdiff_t>(f.length));
                frame(f.adu, direction, out);
                took = true;
                break;
            }
            if (f.state == FrameState::Incomplete) more = true;
            if (f.state == FrameState::Broken && junk_ == 0) junkProblem_ = f.problem;
        }
        if (took) continue;
        // A frame may still be coming, unless the line fell silent or no frame is as long.
        if (more && !silence && buffer_.size() < kLongestFrame) return;
        if (more && junk_ == 0) junkProblem_ = "cut short";
        ++junk_;
        buffer_.erase(buffer_.begin());
    }
    if (silence) junk(out);
}

void LineSniffer::bytes(Micros time, std::span<const std::uint8_t> chunk, std::vector<Heard>& out) {
    idle(time, out);
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    lastByte_ = time;
    cut(false, out);
}

void LineSniffer::idle(Micros now, std::vector<Heard>& out) {
    if (!buffer_.empty() && now - lastByte_ >= silence_) cut(true, out);
    if (waiting_ && now - waiting_->time > timeout_) unanswered(out);
}

void LineSniffer::finish(std::vector<Heard>& out) {
    cut(true, out);
    unanswered(out);
}

}  // namespace plcmodbus::capture
