// Turns the text of a PLC address into the Modbus function and address number under
// which a Modbus master reaches the same data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/address_kind.h"

namespace plcmodbus {

// The one error the conversion reports, shown in place of the number.
inline constexpr std::string_view kAddressErrorText = "PLC地址不正确！";

struct ConversionResult {
    AddressKind kind = AddressKind::NoKind;
    std::string_view functionCaption;  // points into kAddressKinds; empty for NoKind
    std::string resultText;  // the number as written by FormatAddressNumber, or the error text
    std::optional<double>
        value;  // the computed address number; empty whenever resultText is the error text
};

// Word kinds: offset / 2 + base. Bit kinds: byte * 8 + bit + base, the byte part ending
// at the first '.' after the prefix. A missing or malformed number part, or a result too
// large for a double, gives the error text with the kind and caption still set.
ConversionResult ConvertAddress(std::string_view text);

// Reads one number part: optional blanks (space or tab), an optional '+' or '-', ASCII
// digits, optionally '.' and more digits, optional blanks. Anything else, or a value
// beyond the finite doubles, is not a number.
std::optional<double> ParseAddressNumber(std::string_view part);

// Plain decimal, never exponent form: whole values as digits alone, others as the
// shortest form that reads back as the same double. Negative zero is written as 0.
std::string FormatAddressNumber(double value);

}  // namespace plcmodbus
