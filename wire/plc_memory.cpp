#include "wire/plc_memory.h"

#include <modbus.h>

#include <new>

#include "convert/modbus_address.h"
#include "protocol/request.h"

namespace plcmodbus::wire {

namespace {

constexpr unsigned kEntities = kHighestEntityNumber;

// Where an entity of each table lives in the mapping, indexed from the table's start.
std::uint16_t* Cell(modbus_mapping_t* m, ModbusTable table, unsigned wire, std::uint8_t*& bit) {
    bit = nullptr;
    switch (table) {
        case ModbusTable::Coils: bit = &m->tab_bits[wire - m->start_bits]; return nullptr;
        case ModbusTable::DiscreteInputs:
            bit = &m->tab_input_bits[wire - m->start_input_bits];
            return nullptr;
        case ModbusTable::HoldingRegisters: return &m->tab_registers[wire - m->start_registers];
        case ModbusTable::InputRegisters:
            return &m->tab_input_registers[wire - m->start_input_registers];
    }
    return nullptr;
}

}  // namespace

PlcMemory::PlcMemory()
    : mapping_(modbus_mapping_new_start_address(
          protocol::LowestServedWire(ModbusTable::Coils),
          kEntities - protocol::LowestServedWire(ModbusTable::Coils),
          protocol::LowestServedWire(ModbusTable::DiscreteInputs),
          kEntities - protocol::LowestServedWire(ModbusTable::DiscreteInputs),
          protocol::LowestServedWire(ModbusTable::HoldingRegisters),
          kEntities - protocol::LowestServedWire(ModbusTable::HoldingRegisters),
          protocol::LowestServedWire(ModbusTable::InputRegisters),
          kEntities - protocol::LowestServedWire(ModbusTable::InputRegisters))) {
    if (!mapping_) throw std::bad_alloc();
}

PlcMemory::~PlcMemory() { modbus_mapping_free(mapping_); }

void PlcMemory::set(const protocol::Tag& tag, std::span<const std::uint16_t> entities) {
    for (std::size_t i = 0; i < entities.size(); ++i) {
        std::uint8_t* bit;
        std::uint16_t* word =
            Cell(mapping_, tag.address.entity.table, tag.address.entity.wire + i, bit);
        if (bit) *bit = entities[i] ? 1 : 0;
        if (word) *word = entities[i];
    }
}

std::uint16_t PlcMemory::get(ModbusTable table, unsigned wire) const {
    std::uint8_t* bit;
    const std::uint16_t* word = Cell(mapping_, table, wire, bit);
    return bit ? *bit : *word;
}

std::vector<std::string> PlcMemory::nonZero() const {
    std::vector<std::string> lines;
    for (const ModbusTable table : {ModbusTable::Coils, ModbusTable::DiscreteInputs,
                                    ModbusTable::HoldingRegisters, ModbusTable::InputRegisters}) {
        for (unsigned wire = protocol::LowestServedWire(table); wire < kEntities; ++wire) {
            const std::uint16_t value = get(table, wire);
            if (value == 0) continue;
            const auto address =
                PlcAddressFor(ModbusEntity{table, static_cast<std::uint16_t>(wire)});
            // Words name their type, so that the line loads back the same under any --type.
            const bool word = !IsBitTable(table);
            lines.push_back(address.value_or("?") + (word ? ":u16=" : "=") + std::to_string(value));
        }
    }
    return lines;
}

}  // namespace plcmodbus::wire
