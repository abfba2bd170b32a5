// How a converted address is reached over Modbus: the entity (table and wire address),
// its number and Modicon reference, the parsing of Modbus items, and the way back from
// an entity to the PLC address that maps onto it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "convert/convert_address.h"

namespace plcmodbus {

inline constexpr unsigned kHighestEntityNumber = 65536;

// One coil, input or register. The wire address counts from 0; its number, the one the
// conversion shows, is the wire address + 1, so every value of the type is reachable.
struct ModbusEntity {
    ModbusTable table;
    std::uint16_t wire;

    unsigned number() const { return wire + 1u; }
    friend bool operator==(const ModbusEntity&, const ModbusEntity&) = default;
};

// The read function code of a table, 1 to 4; of a kind's table, or 0 for NoKind.
int FunctionCode(ModbusTable table);
int FunctionCode(AddressKind kind);

// The table a read function code (1 to 4) names; nothing for any other code.
std::optional<ModbusTable> TableOfFunction(int code);
// The table a request's function code reaches: a read code's (1 to 4), and coils for the
// writes 5 and 15, holding registers for 6 and 16; nothing for any other code.
std::optional<ModbusTable> TableReached(int function);

// The entity numbered `number` (1 to 65536) in `table`; nothing outside that range.
std::optional<ModbusEntity> EntityNumbered(ModbusTable table, double number);

// The conversion's entity, when its number is whole and from 1 to 65536.
std::optional<ModbusEntity> EntityOf(const ConversionResult& result);

// The memory type digit of the table followed by the number in five digits: 402049.
std::string ModiconReference(ModbusEntity entity);

// "03:2049" (the code written 3 or 03) or a five- or six-digit Modicon reference
// ("402049"); blanks (space or tab) may stand around the code, the number and the
// reference. Nothing when the item has neither form or its numbers are out of range.
std::optional<ModbusEntity> ParseModbusItem(std::string_view item);

// The PLC address whose conversion gives exactly this entity, or nothing when no kind of
// the address table reaches it: the kind of its table with the highest base that is not
// above the number.
std::optional<std::string> PlcAddressFor(ModbusEntity entity);

// The address of `kind` that converts to entity `number`, in the canonical form, even
// where it lies outside the kind's area: %QW0 for holding register 2049, %MX0.1 for coil
// 16386.
std::string AddressAt(AddressKind kind, double number);

}  // namespace plcmodbus
