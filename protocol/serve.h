// The simulated PLC's answer to a request, pure: its memory as one array a table, and the
// answer PDU to every request that the check of requests lets through, carried out on it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "convert/address_kind.h"

namespace plcmodbus::protocol {

// Every entity of the four tables by its wire address, all 0 at the start. Those below a
// table's lowest served address are never reached: the check of requests refuses them.
class PlcTables {
public:
    PlcTables();
    std::uint16_t get(ModbusTable table, unsigned wire) const;  // a bit is 0 or 1
    void set(ModbusTable table, unsigned wire, std::uint16_t value);

private:
    std::vector<std::uint8_t> coils_, discreteInputs_;
    std::vector<std::uint16_t> holdingRegisters_, inputRegisters_;
};

// The answer PDU (the function first) to `pdu`, a request CheckRequest serves: reads of
// bits and registers (1 to 4), single and multiple writes (5, 6, 15, 16), mask write (22)
// and read/write multiple registers (23, the write carried out before the read).
std::vector<std::uint8_t> Serve(std::span<const std::uint8_t> pdu, PlcTables& tables);

}  // namespace plcmodbus::protocol
