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

#include "convert/modbus_address.h"

namespace plcmodbus {

struct CanonicalAddress {
    AddressKind kind = AddressKind::NoKind;
    ModbusEntity entity{};
};

struct CanonicalCheck {
    std::optional<CanonicalAddress> address;  // set when the text is canonical
    std::string problem;                      // otherwise why it is not
    std::optional<std::string> meant;         // and the canonical address probably meant
};

CanonicalCheck CheckCanonical(std::string_view text);

// The first and last entity number of a kind's own area: outputs 2049 to 16384, memory
// 16385 to 65536, inputs 1 to 65536.
std::pair<unsigned, unsigned> AreaNumbers(AddressKind kind);

}  // namespace plcmodbus
