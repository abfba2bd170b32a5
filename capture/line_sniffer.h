// Modbus heard on a serial line through a tap that hears both directions: RTU frames cut at
// the silence of 3.5 characters and by the length their function implies, checked by CRC;
// ASCII frames by ':' and CR LF, checked by LRC. Each request is paired with the answer of
// its unit and function that follows it; bytes that make no frame are skipped and heard as
// such. Bounded: it holds one frame's bytes and one waiting request.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "capture/heard.h"
#include "protocol/frames.h"

namespace plcmodbus::capture {

class LineSniffer {
public:
    // silence: the gap that ends an RTU frame; timeout: how long a request waits for its
    // answer; line: what the rows name as the server.
    LineSniffer(protocol::FrameFormat format, Micros silence, Micros timeout, std::string line);

    // Bytes as the tap read them at `time`.
    void bytes(Micros time, std::span<const std::uint8_t> chunk, std::vector<Heard>& out);
    // Nothing came until `now`: a silence ends a frame, a timeout a request.
    void idle(Micros now, std::vector<Heard>& out);
    void finish(std::vector<Heard>& out);

private:
    struct Waiting {
        Micros time;
        std::uint8_t unit;
        std::vector<std::uint8_t> pdu;
    };
    void cut(bool silence, std::vector<Heard>& out);
    void frame(protocol::Adu& adu, protocol::Direction direction, std::vector<Heard>& out);
    void unanswered(std::vector<Heard>& out);
    void junk(std::vector<Heard>& out);
    Heard heard(Micros time) const;

    protocol::FrameFormat format_;
    Micros silence_, timeout_;
    std::string line_;
    std::vector<std::uint8_t> buffer_;
    Micros lastByte_{};
    std::optional<Waiting> waiting_;
    std::size_t junk_ = 0;
    std::string junkProblem_;
};

}  // namespace plcmodbus::capture
