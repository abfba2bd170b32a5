#include "protocol/pdu.h"

#include "protocol/big_endian.h"

namespace plcmodbus::protocol {

namespace {

Answer Malformed(std::string problem) {
    return {{}, ExceptionCode::None, "bad answer: " + std::move(problem)};
}

}  // namespace

std::vector<std::uint8_t> ReadPdu(int unit, const ReadRequest& request) {
    std::vector<std::uint8_t> pdu{static_cast<std::uint8_t>(unit),
                                  static_cast<std::uint8_t>(request.function())};
    Put16(pdu, request.wire);
    Put16(pdu, request.count);
    return pdu;
}

std::vector<std::uint8_t> WritePdu(int unit, const WriteRequest& request) {
    const int function = request.function();
    std::vector<std::uint8_t> pdu{static_cast<std::uint8_t>(unit),
                                  static_cast<std::uint8_t>(function)};
    Put16(pdu, request.wire);
    switch (function) {
        case 5: Put16(pdu, request.values[0] ? 0xFF00 : 0x0000); break;
        case 6: Put16(pdu, request.values[0]); break;
        case 15: {
            const std::size_t count = request.values.size();
            Put16(pdu, static_cast<unsigned>(count));
            pdu.push_back(static_cast<std::uint8_t>((count + 7) / 8));
            for (std::size_t i = 0; i < count; i += 8) {
                std::uint8_t byte = 0;
                for (std::size_t b = 0; b < 8 && i + b < count; ++b)
                    if (request.values[i + b]) byte |= static_cast<std::uint8_t>(1u << b);
                pdu.push_back(byte);
            }
            break;
        }
        default: {  // 16
            Put16(pdu, static_cast<unsigned>(request.values.size()));
            pdu.push_back(static_cast<std::uint8_t>(2 * request.values.size()));
            for (const std::uint16_t value : request.values) Put16(pdu, value);
        }
    }
    return pdu;
}

Answer CheckAnswer(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> adu,
                   const Framing& framing) {
    const std::size_t header = framing.header;
    if (adu.size() < header + 2 + framing.trailer) return Malformed("too short");
    if (framing.transactionId) {
        if (Get16(adu, 0) != *framing.transactionId)
            return Malformed("another transaction's answer");
        if (Get16(adu, 2) != 0) return Malformed("not Modbus (protocol id)");
        if (Get16(adu, 4) != adu.size() - 6) return Malformed("its length field disagrees");
    }
    if (adu[header - 1] != pdu[0]) return Malformed("from another unit");
    const std::span<const std::uint8_t> body =
        adu.subspan(header, adu.size() - header - framing.trailer);
    const std::uint8_t function = pdu[1];
    if (body[0] == (function | 0x80)) {
        // An exception answer is the code and nothing else, and no exception is numbered 0.
        if (body.size() != 2) return Malformed("an exception of the wrong length");
        if (body[1] == 0) return Malformed("an exception without a code");
        return {{}, static_cast<ExceptionCode>(body[1]), {}};
    }
    if (body[0] != function) return Malformed("for another function");
    const bool readOrWrite = function <= 6 || function == 15 || function == 16;
    if (!readOrWrite) return {{}, ExceptionCode::None, {}, {body.begin(), body.end()}};

    const unsigned count = Get16(pdu, 4);
    Answer answer;
    answer.pdu.assign(body.begin(), body.end());
    if (function <= 4) {
        const bool bits = function <= 2;
        const std::size_t bytes = bits ? (count + 7) / 8 : 2 * count;
        if (body[1] != bytes || body.size() != 2 + bytes) return Malformed("of the wrong length");
        for (unsigned i = 0; i < count; ++i) {
            answer.entities.push_back(
                bits ? static_cast<std::uint16_t>((body[2 + i / 8] >> (i % 8)) & 1)
                     : static_cast<std::uint16_t>(Get16(body, 2 + 2 * i)));
        }
        return answer;
    }
    // A write is answered by the echo of its address and of its value (05, 06) or its
    // quantity (15, 16).
    if (body.size() != 5) return Malformed("of the wrong length");
    if (!std::equal(body.begin() + 1, body.end(), pdu.begin() + 2))
        return Malformed("its echo differs from the write");
    return answer;
}

}  // namespace plcmodbus::protocol
