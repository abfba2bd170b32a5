// The protocol data units this client sends, the unit id first (the frame codecs add the
// header and the checksum), and the check of every answer against its request: its
// transaction id, unit id, function, lengths and the echo of a write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/exception.h"
#include "protocol/plan.h"

namespace plcmodbus::protocol {

std::vector<std::uint8_t> ReadPdu(int unit, const ReadRequest& request);
std::vector<std::uint8_t> WritePdu(int unit, const WriteRequest& request);

struct Answer {
    std::vector<std::uint16_t> entities;            // read answers: one value per entity
    ExceptionCode exception = ExceptionCode::None;  // the device's exception code
    std::string problem;                            // a malformed answer: what was wrong
    // The answer's PDU (the function first), once checked: for a gateway to pass on, and
    // for the parser of a function other than the reads and writes (identification).
    std::vector<std::uint8_t> pdu = {};
};

// How the answers of a link are framed around their PDU.
struct Framing {
    std::size_t header;   // 7 for TCP (the MBAP header and the unit id), 1 for RTU (the unit)
    std::size_t trailer;  // 0 for TCP, 2 for RTU (the CRC, which the codec has checked)
    std::optional<std::uint16_t> transactionId;  // TCP: the id the request went out with
};

// Checks `adu`, the whole answer as it was received, against `pdu`, the request as
// built above: its unit, function and exception for every function, and its whole layout
// for the reads and writes.
Answer CheckAnswer(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> adu,
                   const Framing& framing);

}  // namespace plcmodbus::protocol
