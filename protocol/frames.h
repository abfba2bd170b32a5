// The framings that carry a PDU: MBAP (Modbus TCP: transaction, protocol 0, length, unit),
// RTU (unit, PDU, CRC-16 low byte first) and ASCII (':', unit, PDU and LRC in hexadecimal
// digits, CR LF). Pure: bytes in, bytes out, never more read than the stream holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plcmodbus::protocol {

enum class FrameFormat { Mbap, Rtu, Ascii };

// One application data unit: who it is for, and its PDU (the function code first).
struct Adu {
    std::uint16_t transaction = 0;  // MBAP only
    std::uint8_t unit = 0;
    std::vector<std::uint8_t> pdu;
    bool operator==(const Adu&) const = default;
};

std::vector<std::uint8_t> EncodeFrame(FrameFormat format, const Adu& adu);

enum class FrameState {
    Incomplete,  // the frame goes on past the bytes there are: wait for more
    Complete,    // `length` bytes make `adu`
    Broken,      // not a frame of this framing: `problem` says why, `length` what to skip
};

struct DecodedFrame {
    FrameState state = FrameState::Incomplete;
    std::size_t length = 0;
    Adu adu;
    std::string problem;
};

// Which way a frame goes: an RTU frame has no length field, so its length follows from its
// function, which a request and an answer lay out differently.
enum class Direction { Request, Answer };

// The first frame at the start of `stream`. An RTU or ASCII frame whose CRC or LRC fails is
// Broken, as is an MBAP header with a protocol id other than 0 or a length no frame has, an
// ASCII frame that does not start with ':' or holds a character that is no hex digit, and
// an RTU frame of a function whose length cannot be told.
DecodedFrame DecodeFrame(FrameFormat format, Direction direction,
                         std::span<const std::uint8_t> stream);

// The CRC that ends a Modbus RTU frame, over the bytes before it; sent low byte first.
std::uint16_t RtuCrc(std::span<const std::uint8_t> bytes);
// The LRC of an ASCII frame: the two's complement of the sum of its bytes.
std::uint8_t AsciiLrc(std::span<const std::uint8_t> bytes);

// The longest PDU: 253 bytes, which an RTU frame of 256 bytes carries.
inline constexpr std::size_t kLongestPdu = 253;

inline constexpr std::size_t kMbapHeaderLength = 7;  // transaction, protocol, length, unit

enum class FrameStatus {
    Incomplete,  // wait for more bytes
    Complete,    // `length` bytes make one request
    Broken,      // not Modbus TCP: drop the connection
};

struct Frame {
    FrameStatus status;
    std::size_t length = 0;
};

// The first request in `stream`, by its MBAP header as DecodeFrame reads it, without a copy
// of it; Broken for a protocol id other than 0, or a length field that no request can have.
Frame NextTcpFrame(std::span<const std::uint8_t> stream);

}  // namespace plcmodbus::protocol
