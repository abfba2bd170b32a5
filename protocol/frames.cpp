#include "protocol/frames.h"

#include <algorithm>
#include <optional>

#include "protocol/big_endian.h"

namespace plcmodbus::protocol {

namespace {

// ':', the unit, the PDU and the LRC as two digits each, CR LF.
constexpr std::size_t kLongestAsciiFrame = 1 + 2 * (1 + kLongestPdu + 1) + 2;

DecodedFrame Broken(std::string problem, std::size_t skip) {
    return {FrameState::Broken, skip, {}, std::move(problem)};
}

DecodedFrame Incomplete() { return {}; }

// The unit, then the PDU: what RTU and ASCII frame.
std::vector<std::uint8_t> UnitAndPdu(const Adu& adu) {
    std::vector<std::uint8_t> bytes(1 + adu.pdu.size());
    bytes[0] = adu.unit;
    std::copy(adu.pdu.begin(), adu.pdu.end(), bytes.begin() + 1);
    return bytes;
}

char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

std::optional<unsigned> HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

// The length of the RTU frame at the start of `stream` (unit, PDU, CRC), as far as the
// bytes there tell it; nothing when its function's layout is unknown. `more` is set when
// the length depends on bytes not yet there.
std::optional<std::size_t> RtuLength(Direction direction, std::span<const std::uint8_t> stream,
                                     bool& more) {
    more = false;
    if (stream.size() < 2) {
        more = true;
        return 0;
    }
    const std::uint8_t function = stream[1];
    // The byte at `at` holds a count of the bytes after it, and `fixed` bytes go around them.
    const auto counted = [&](std::size_t at, std::size_t fixed) -> std::optional<std::size_t> {
        if (stream.size() <= at) {
            more = true;
            return 0;
        }
        return fixed + stream[at];
    };
    if (direction == Direction::Answer) {
        if (function & 0x80) return 5;  // unit, function, exception code, CRC
        switch (function) {
            case 1:
            case 2:
            case 3:
            case 4:
            case 12:
            case 17:
            case 23: return counted(2, 5);
            case 5:
            case 6:
            case 8:
            case 11:
            case 15:
            case 16: return 8;
            case 7: return 5;
            case 22: return 10;
            case 43: {
                // Read device identification: eight bytes to the number of objects, then
                // each object's id, length and value.
                if (stream.size() < 8) {
                    more = true;
                    return 0;
                }
                if (stream[2] != 14) return std::nullopt;
                std::size_t at = 8;
                for (unsigned object = 0; object < stream[7]; ++object) {
                    if (stream.size() < at + 2) {
                        more = true;
                        return 0;
                    }
                    at += 2 + stream[at + 1];
                }
                return at + 2;
            }
            default: return std::nullopt;
        }
    }
    switch (function) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 8: return 8;
        case 7:
        case 11:
        case 12:
        case 17: return 4;
        case 15:
        case 16: return counted(6, 9);
        case 22: return 10;
        case 23: return counted(10, 13);
        case 43: return 7;  // MEI type, read code, object id
        default: return std::nullopt;
    }
}

// The state and length of the MBAP frame at the start of `stream`, by its header alone;
// nothing is copied.
DecodedFrame MbapBounds(std::span<const std::uint8_t> stream) {
    if (stream.size() < kMbapHeaderLength) return Incomplete();
    if (Get16(stream, 2) != 0) return Broken("not Modbus (protocol id)", 0);
    const std::size_t length = Get16(stream, 4);  // the unit and the PDU
    if (length < 2 || length > 1 + kLongestPdu) return Broken("a length no frame has", 0);
    if (stream.size() < 6 + length) return Incomplete();
    return {FrameState::Complete, 6 + length, {}, {}};
}

DecodedFrame DecodeMbap(std::span<const std::uint8_t> stream) {
    DecodedFrame frame = MbapBounds(stream);
    if (frame.state != FrameState::Complete) return frame;
    frame.adu = {
        static_cast<std::uint16_t>(Get16(stream, 0)), stream[6],
        std::vector<std::uint8_t>(stream.begin() + kMbapHeaderLength,
                                  stream.begin() + static_cast<std::ptrdiff_t>(frame.length))};
    return frame;
}

DecodedFrame DecodeRtu(Direction direction, std::span<const std::uint8_t> stream) {
    bool more = false;
    const std::optional<std::size_t> length = RtuLength(direction, stream, more);
    if (!length) return Broken("a function whose frame length is unknown", 1);
    if (more) return Incomplete();
    if (*length > 1 + kLongestPdu + 2) return Broken("longer than any frame", 1);
    if (stream.size() < *length) return Incomplete();
    const auto body = stream.first(*length - 2);
    if (RtuCrc(body) != (stream[*length - 2] | stream[*length - 1] << 8))
        return Broken("its CRC is wrong", *length);
    return {FrameState::Complete,
            *length,
            Adu{0, stream[0], std::vector<std::uint8_t>(body.begin() + 1, body.end())},
            {}};
}

DecodedFrame DecodeAscii(std::span<const std::uint8_t> stream) {
    if (stream.empty()) return Incomplete();
    if (stream[0] != ':') {
        // Whatever comes before the next ':' is no frame.
        std::size_t skip = 1;
        while (skip < stream.size() && stream[skip] != ':') ++skip;
        return Broken("does not start with ':'", skip);
    }
    std::size_t end = 1;
    while (end < stream.size() && stream[end] != '\r' && stream[end] != ':') ++end;
    if (end == stream.size()) {
        if (end > kLongestAsciiFrame) return Broken("longer than any frame", end);
        return Incomplete();
    }
    if (stream[end] == ':') return Broken("a ':' inside the frame", end);
    if (end + 1 >= stream.size()) return Incomplete();
    if (stream[end + 1] != '\n') return Broken("CR without LF", end + 1);
    const std::size_t length = end + 2;
    const std::size_t digits = end - 1;
    if (digits % 2 != 0 || digits < 6 || digits > 2 * (1 + kLongestPdu + 1))
        return Broken("a frame of the wrong length", length);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i < end; i += 2) {
        const auto high = HexValue(stream[i]), low = HexValue(stream[i + 1]);
        if (!high || !low) return Broken("a character that is no hex digit", length);
        bytes.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    const std::uint8_t lrc = bytes.back();
    bytes.pop_back();
    if (AsciiLrc(bytes) != lrc) return Broken("its LRC is wrong", length);
    return {FrameState::Complete,
            length,
            Adu{0, bytes[0], std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end())},
            {}};
}

}  // namespace

std::vector<std::uint8_t> EncodeFrame(FrameFormat format, const Adu& adu) {
    std::vector<std::uint8_t> frame;
    switch (format) {
        case FrameFormat::Mbap:
            Put16(frame, adu.transaction);
            Put16(frame, 0);
            Put16(frame, static_cast<unsigned>(adu.pdu.size() + 1));
            frame.push_back(adu.unit);
            frame.insert(frame.end(), adu.pdu.begin(), adu.pdu.end());
            break;
        case FrameFormat::Rtu: {
            frame = UnitAndPdu(adu);
            const std::uint16_t crc = RtuCrc(frame);
            frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            frame.push_back(static_cast<std::uint8_t>(crc >> 8));
            break;
        }
        case FrameFormat::Ascii: {
            std::vector<std::uint8_t> bytes = UnitAndPdu(adu);
            bytes.push_back(AsciiLrc(bytes));
            frame.push_back(':');
            for (const std::uint8_t byte : bytes) {
                frame.push_back(static_cast<std::uint8_t>(HexDigit(byte >> 4)));
                frame.push_back(static_cast<std::uint8_t>(HexDigit(byte)));
            }
            frame.push_back('\r');
            frame.push_back('\n');
            break;
        }
    }
    return frame;
}

DecodedFrame DecodeFrame(FrameFormat format, Direction direction,
                         std::span<const std::uint8_t> stream) {
    switch (format) {
        case FrameFormat::Mbap: return DecodeMbap(stream);
        case FrameFormat::Rtu: return DecodeRtu(direction, stream);
        case FrameFormat::Ascii: return DecodeAscii(stream);
    }
    return Broken("an unknown framing", 0);
}

Frame NextTcpFrame(std::span<const std::uint8_t> stream) {
    const DecodedFrame frame = MbapBounds(stream);
    switch (frame.state) {
        case FrameState::Complete: return {FrameStatus::Complete, frame.length};
        case FrameState::Broken: return {FrameStatus::Broken};
        case FrameState::Incomplete: break;
    }
    return {FrameStatus::Incomplete};
}

std::uint16_t RtuCrc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::uint8_t AsciiLrc(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (const std::uint8_t byte : bytes) sum += byte;
    return static_cast<std::uint8_t>(-sum);
}

}  // namespace plcmodbus::protocol
