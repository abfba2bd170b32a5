#include "protocol/trace.h"

#include <cstdio>

#include "protocol/exception.h"
#include "protocol/request.h"

namespace plcmodbus::protocol {

namespace {

std::string Hex(std::span<const std::uint8_t> bytes, std::size_t group = 1) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % group == 0) text += ' ';
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::string AnswerMeaning(const Adu& adu) {
    const std::string unit = "unit " + std::to_string(adu.unit) + " ";
    const std::span<const std::uint8_t> pdu(adu.pdu);
    if (pdu.empty()) return unit + "empty answer";
    if (pdu[0] & 0x80) {
        return unit + (pdu.size() == 2 ? ExceptionText(static_cast<ExceptionCode>(pdu[1]))
                                       : "malformed exception");
    }
    const std::uint8_t function = pdu[0];
    if ((function == 3 || function == 4) && pdu.size() >= 2)
        return unit + "-> " + Hex(pdu.subspan(2), 2);
    if ((function == 1 || function == 2) && pdu.size() >= 2) {
        std::string bits;
        for (const std::uint8_t byte : pdu.subspan(2))
            for (int b = 0; b < 8; ++b) bits += (byte >> b & 1) ? '1' : '0';
        return unit + "-> bits " + bits;
    }
    if (function == 5 || function == 6 || function == 15 || function == 16)
        return unit + "-> written";
    if (function == 43) return unit + "-> identification";
    if (function == 17) return unit + "-> server id";
    return unit + "-> function " + std::to_string(function);
}

}  // namespace

std::string RequestMeaning(const Adu& adu) {
    const std::string unit = "unit " + std::to_string(adu.unit) + " ";
    const std::uint8_t function = adu.pdu.empty() ? 0 : adu.pdu[0];
    if (function == 43 && adu.pdu.size() == 4 && adu.pdu[1] == 14)
        return unit + "identify 43/14 code " + std::to_string(adu.pdu[2]) + " from object " +
               std::to_string(adu.pdu[3]);
    if (function == 17 && adu.pdu.size() == 1) return unit + "report server id 17";
    const RequestCheck check = CheckRequest(adu.pdu);
    if (check.verdict == Verdict::Drop) return unit + "malformed request";
    if (check.summary.count == 0) return unit + "function " + std::to_string(function);
    RequestCheck described = check;
    described.verdict = Verdict::Serve;  // what is asked, not what the server makes of it
    return DescribeRequest("", adu.unit, described).substr(1);
}

std::string TraceText(FrameFormat format, Direction direction,
                      std::span<const std::uint8_t> bytes) {
    // ASCII frames are text already: shown as they went, without the line end.
    std::string shown;
    if (format == FrameFormat::Ascii) {
        for (const std::uint8_t c : bytes)
            if (c >= 0x20 && c < 0x7F) shown += static_cast<char>(c);
    } else {
        shown = Hex(bytes);
    }
    const DecodedFrame frame = DecodeFrame(format, direction, bytes);
    if (frame.state == FrameState::Incomplete) return shown + "  cut short";
    if (frame.state == FrameState::Broken) return shown + "  " + frame.problem;
    std::string meaning =
        direction == Direction::Request ? RequestMeaning(frame.adu) : AnswerMeaning(frame.adu);
    if (frame.length < bytes.size())
        meaning += " (and " + std::to_string(bytes.size() - frame.length) + " bytes more)";
    return shown + "  " + meaning;
}

}  // namespace plcmodbus::protocol
