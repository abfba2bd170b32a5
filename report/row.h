// One output row: an input item and everything the program says about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/convert_address.h"
#include "convert/data_type.h"

namespace plcmodbus::report {

inline constexpr std::string_view kModbusErrorText = "Modbus地址不正确！";

struct Row {
    std::optional<std::string_view> item;  // the reverse item as given; empty on forward rows
    std::string address;                   // the PLC address: as given, or the one found
    // The conversion of the address; for a reverse item with no PLC address, NoKind and
    // the reverse error text.
    ConversionResult result;
    std::optional<std::string_view> name;  // a tag-list line's text after its first tab
    // For an item that names a type (%MW100:REAL): the type as this tool names it, with the
    // order when the item gives one ("f32", "u32:CDAB"), or the suffix as given when it is
    // no type or does not fit the address; and the registers the value takes.
    std::optional<std::string> type;
    unsigned registers = 0;

    bool converted() const { return result.value.has_value(); }
};

// The row of a PLC address, from the same conversion the window uses; an item with a type
// (ADDRESS:TYPE[:ORDER]) converts its address, and a type that is none or does not fit the
// address makes it an error row that says why.
Row ForwardRow(std::string_view item);

// The row of a Modbus item ("03:2049" or "402049"): the PLC address that maps onto it,
// then the forward columns of that address.
Row ReverseRow(std::string_view item);

}  // namespace plcmodbus::report
