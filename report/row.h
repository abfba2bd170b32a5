// One output row: an input item and everything the program says about it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/convert_address.h"

namespace plcmodbus::report {

inline constexpr std::string_view kModbusErrorText = "Modbus地址不正确！";

struct Row {
    std::optional<std::string_view> item;  // the reverse item as given; empty on forward rows
    std::string address;                   // the PLC address: as given, or the one found
    // The conversion of the address; for a reverse item with no PLC address, NoKind and
    // the reverse error text.
    ConversionResult result;
    std::optional<std::string_view> name;  // a tag-list line's text after its first tab

    bool converted() const { return result.value.has_value(); }
};

// The row of a PLC address, from the same conversion the window uses.
Row ForwardRow(std::string_view address);

// The row of a Modbus item ("03:2049" or "402049"): the PLC address that maps onto it,
// then the forward columns of that address.
Row ReverseRow(std::string_view item);

}  // namespace plcmodbus::report
