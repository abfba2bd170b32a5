// What a scan asks, before anything is sent: which units (a list of numbers and ranges),
// which hosts (a range of IPv4 addresses with a port), and the PLC areas whose first
// entity tells which tables a device serves. Pure.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/address_kind.h"
#include "convert/result.h"
#include "protocol/target.h"

namespace plcmodbus::protocol {

// "1-247", "1,5,10-20": each unit once, in ascending order; 0 to 255.
Result<std::vector<int>> ParseUnits(std::string_view text);

// True for FIRST-LAST[:PORT] and A.B.C.D/N[:PORT], each maybe after a TCP scheme.
bool IsHostRange(std::string_view text);
// Every host of the range, in order, with the scheme's framing and port. A /N block leaves
// out its network and broadcast addresses (from /30 down); at most 65,536 hosts.
Result<std::vector<TcpTarget>> ParseHostRange(std::string_view text);

// One PLC area of a table: its first and last 1-based number, as the address table has it.
struct PlcArea {
    AddressKind kind;
    ModbusTable table;
    unsigned first, last;
};
// The six areas (%IX, %IW, %QX, %QW, %MX, %MW), each to the next area of its table or 65536.
std::vector<PlcArea> PlcAreas();

// Splits [first, last] of `table` into the largest reads the protocol allows, in order.
struct NumberRange {
    unsigned first, last;
};
std::vector<NumberRange> LargestReads(ModbusTable table, NumberRange range);

}  // namespace plcmodbus::protocol
