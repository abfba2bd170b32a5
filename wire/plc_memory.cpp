#include "wire/plc_memory.h"

#include "convert/modbus_address.h"
#include "protocol/request.h"

namespace plcmodbus::wire {

namespace {

constexpr unsigned kEntities = kHighestEntityNumber;

}  // namespace

void PlcMemory::set(const protocol::Tag& tag, std::span<const std::uint16_t> entities) {
    for (std::size_t i = 0; i < entities.size(); ++i)
        tables_.set(tag.address.entity.table, static_cast<unsigned>(tag.address.entity.wire + i),
                    entities[i]);
}

std::uint16_t PlcMemory::get(ModbusTable table, unsigned wire) const {
    return tables_.get(table, wire);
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
