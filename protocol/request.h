// What the simulated PLC makes of the bytes a client sends before it serves them: the MBAP
// framing of a TCP stream, and the check of each request against the functions,
// quantities and addresses the PLC serves. Pure: no sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert/address_kind.h"
#include "protocol/exception.h"
#include "protocol/frames.h"

namespace plcmodbus::protocol {

// What a request asks for, in the PLC's terms.
struct RequestSummary {
    int function = 0;
    bool write = false;
    ModbusTable table = ModbusTable::HoldingRegisters;
    unsigned wire = 0;                  // first entity
    unsigned count = 0;                 // entities
    std::vector<std::uint16_t> values;  // what a write writes (0/1 for coils)
};

enum class Verdict {
    Serve,      // a well-formed request for data the PLC has: Serve answers it
    Exception,  // answer `exception`
    Drop,       // its length disagrees with its function: drop the connection
};

struct RequestCheck {
    Verdict verdict = Verdict::Serve;
    ExceptionCode exception = ExceptionCode::None;
    RequestSummary summary;
};

// The lowest wire address of each table that the PLC has data at: coils and holding
// registers start at the output area, inputs at 0.
unsigned LowestServedWire(ModbusTable table);

// pdu: the function code and what follows it (no header, no unit id, no checksum).
// Functions 1 to 6, 15, 16, 22 and 23 are served; any other code from 1 to 127 gets exception 1,
// an illegal quantity exception 3, an address outside the PLC's memory exception 2. A code
// of 0 or from 128 on, or a length that disagrees with the function, drops the connection.
RequestCheck CheckRequest(std::span<const std::uint8_t> pdu);

// The PLC addresses of `count` entities from `wire` on: "(%QW0)", "(%QW0..%QW1)", with "-"
// for an entity no PLC address names.
std::string PlcRange(ModbusTable table, unsigned wire, unsigned count);

// The line the server logs for a request from `peer` (unit, function, numbers, the PLC
// addresses and, for a write, the values), with the exception it got, if any.
std::string DescribeRequest(const std::string& peer, int unit, const RequestCheck& check);

}  // namespace plcmodbus::protocol
