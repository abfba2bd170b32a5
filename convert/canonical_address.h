// The strict form of a PLC address that may reach a device. The conversion accepts forms a
// PLC program never writes (%QX1.8 computes the coil of %QX2.0, %QW-2 lands below the
// outputs); that is right for a number shown on screen, but a write to such an address
// would change another variable than the one meant. So whatever talks to a device takes
// only the canonical IEC form: the prefix (any case), then an unsigned decimal offset for
// a word, or an unsigned byte, '.', and a bit from 0 to 7 for a bit; no sign, blank,
// fraction or second dot. Its number must be a whole entity inside its own area.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "convert/data_type.h"
#include "convert/modbus_address.h"

namespace plcmodbus {

struct CanonicalAddress {
    AddressKind kind = AddressKind::NoKind;
    ModbusEntity entity{};
};

// Why a text is not canonical, in the order they are checked.
enum class CanonicalProblem {
    None,
    NotAnAddress,  // the conversion gives the error text
    Form,          // a sign, a blank, a fraction, a second dot, a bit past 7
    HalfRegister,  // a word at an odd offset
    Unreachable,   // a number below 1 or above 65536
    OutsideArea,   // a number in another area's range of the same table
};

struct CanonicalCheck {
    std::optional<CanonicalAddress> address;  // set when the text is canonical
    CanonicalProblem reason = CanonicalProblem::None;
    std::string problem;               // otherwise why it is not, in words
    std::optional<std::string> meant;  // and the canonical address probably meant
};

CanonicalCheck CheckCanonical(std::string_view text);

// The first and last entity number of a kind's own area: outputs 2049 to 16384, memory
// 16385 to 65536, inputs 1 to 65536.
std::pair<unsigned, unsigned> AreaNumbers(AddressKind kind);

// The name of an entity's table in words: "coil", "holding register".
std::string_view TableName(ModbusTable table);

// Why a value of `type` from entity `number` of `kind` runs past the end of the kind's
// area, or nothing when it ends inside: "a f32 takes holding registers 16384 to 16385,
// past the end of its area at 16384, where %MW0 lives".
std::optional<std::string> PastItsArea(AddressKind kind, double number, const DataType& type);

}  // namespace plcmodbus
