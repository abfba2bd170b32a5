#include "protocol/serve.h"

#include "convert/modbus_address.h"
#include "protocol/big_endian.h"

namespace plcmodbus::protocol {

namespace {

void Append16(std::vector<std::uint8_t>& bytes, unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// A read answer: the function, the byte count, then the bits (first in the lowest bit) or
// the registers.
std::vector<std::uint8_t> ReadAnswer(std::uint8_t function, ModbusTable table, unsigned wire,
                                     unsigned count, const PlcTables& tables) {
    std::vector<std::uint8_t> answer{function, 0};
    if (IsBitTable(table)) {
        answer.resize(2 + (count + 7) / 8, 0);
        for (unsigned i = 0; i < count; ++i)
            if (tables.get(table, wire + i))
                answer[2 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    } else {
        for (unsigned i = 0; i < count; ++i) Append16(answer, tables.get(table, wire + i));
    }
    answer[1] = static_cast<std::uint8_t>(answer.size() - 2);
    return answer;
}

}  // namespace

PlcTables::PlcTables()
    : coils_(kHighestEntityNumber),
      discreteInputs_(kHighestEntityNumber),
      holdingRegisters_(kHighestEntityNumber),
      inputRegisters_(kHighestEntityNumber) {}

std::uint16_t PlcTables::get(ModbusTable table, unsigned wire) const {
    switch (table) {
        case ModbusTable::Coils: return coils_[wire];
        case ModbusTable::DiscreteInputs: return discreteInputs_[wire];
        case ModbusTable::HoldingRegisters: return holdingRegisters_[wire];
        case ModbusTable::InputRegisters: return inputRegisters_[wire];
    }
    return 0;
}

void PlcTables::set(ModbusTable table, unsigned wire, std::uint16_t value) {
    switch (table) {
        case ModbusTable::Coils: coils_[wire] = value ? 1 : 0; return;
        case ModbusTable::DiscreteInputs: discreteInputs_[wire] = value ? 1 : 0; return;
        case ModbusTable::HoldingRegisters: holdingRegisters_[wire] = value; return;
        case ModbusTable::InputRegisters: inputRegisters_[wire] = value; return;
    }
}

std::vector<std::uint8_t> Serve(std::span<const std::uint8_t> pdu, PlcTables& tables) {
    const std::uint8_t function = pdu[0];
    const unsigned wire = Get16(pdu, 1);
    const unsigned second = Get16(pdu, 3);
    constexpr auto kHolding = ModbusTable::HoldingRegisters;
    switch (function) {
        case 1: return ReadAnswer(function, ModbusTable::Coils, wire, second, tables);
        case 2: return ReadAnswer(function, ModbusTable::DiscreteInputs, wire, second, tables);
        case 3: return ReadAnswer(function, kHolding, wire, second, tables);
        case 4: return ReadAnswer(function, ModbusTable::InputRegisters, wire, second, tables);
        case 5: tables.set(ModbusTable::Coils, wire, second == 0xFF00); break;
        case 6: tables.set(kHolding, wire, static_cast<std::uint16_t>(second)); break;
        case 15:
            for (unsigned i = 0; i < second; ++i)
                tables.set(ModbusTable::Coils, wire + i, (pdu[6 + i / 8] >> (i % 8)) & 1);
            return {pdu.begin(), pdu.begin() + 5};
        case 16:
            for (unsigned i = 0; i < second; ++i)
                tables.set(kHolding, wire + i, static_cast<std::uint16_t>(Get16(pdu, 6 + 2 * i)));
            return {pdu.begin(), pdu.begin() + 5};
        case 22: {
            const unsigned andMask = second, orMask = Get16(pdu, 5);
            const unsigned held = tables.get(kHolding, wire);
            tables.set(kHolding, wire,
                       static_cast<std::uint16_t>((held & andMask) | (orMask & ~andMask)));
            break;
        }
        case 23: {
            const unsigned writeWire = Get16(pdu, 5), writeCount = Get16(pdu, 7);
            for (unsigned i = 0; i < writeCount; ++i)
                tables.set(kHolding, writeWire + i,
                           static_cast<std::uint16_t>(Get16(pdu, 10 + 2 * i)));
            return ReadAnswer(function, kHolding, wire, second, tables);
        }
        default: break;
    }
    return {pdu.begin(), pdu.end()};  // 5, 6 and 22 echo the request
}

}  // namespace plcmodbus::protocol
