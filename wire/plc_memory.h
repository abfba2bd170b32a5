// The simulated PLC's memory, laid out as the address table defines it, in the tables the
// protocol's Serve answers from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert/address_kind.h"
#include "protocol/serve.h"
#include "protocol/value.h"

namespace plcmodbus::wire {

// Coils and holding registers from 2049 (the output area to 16384, the memory area from
// 16385) to 65536; discrete inputs and input registers from 1 to 65536. All start at 0.
class PlcMemory {
public:
    PlcMemory() = default;
    PlcMemory(const PlcMemory&) = delete;
    PlcMemory& operator=(const PlcMemory&) = delete;

    // A canonical tag always lies in the memory.
    void set(const protocol::Tag& tag, std::span<const std::uint16_t> entities);
    std::uint16_t get(ModbusTable table, unsigned wire) const;
    // Every entity that is not 0, as lines that set it again: ADDRESS=VALUE for bits,
    // ADDRESS:u16=VALUE for registers.
    std::vector<std::string> nonZero() const;

    protocol::PlcTables& tables() { return tables_; }

private:
    protocol::PlcTables tables_;
};

}  // namespace plcmodbus::wire
