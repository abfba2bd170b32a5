// How an address number is written on the wire and as a Modicon reference, and the way
// back from a Modbus function and number to the PLC address that maps onto it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert_address.h"

namespace plcmodbus::cli {

// A Modbus function code (1 to 4) and an entity number counted from 1 (1 to 65536).
struct ModbusAddress {
    int code;
    unsigned number;
};

inline constexpr unsigned kHighestEntityNumber = 65536;

// The function code that opens the kind's caption; 0 for NoKind.
int FunctionCode(AddressKind kind);

// The identifier of a kind as it is written in the code ("OutputWord"); empty for NoKind.
std::string_view KindName(AddressKind kind);

// The conversion's number when it is a whole entity number from 1 to 65536.
std::optional<ModbusAddress> EntityAddress(const ConversionResult& result);

// The memory type digit of the function followed by the number in five digits: 402049.
std::string ModiconReference(ModbusAddress address);

// "03:2049" (the code written 3 or 03) or a five- or six-digit Modicon reference
// ("402049"); nothing when the item has neither form or its numbers are out of range.
std::optional<ModbusAddress> ParseModbusItem(std::string_view item);

// The PLC address whose conversion gives exactly this function and number, or nothing
// when no kind of the address table reaches it.
std::optional<std::string> PlcAddressFor(ModbusAddress address);

}  // namespace plcmodbus::cli
