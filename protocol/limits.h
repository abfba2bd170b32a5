// The most entities one Modbus request may carry, as the application protocol sets them.
#pragma once

namespace plcmodbus::protocol {

struct Limits {
    unsigned registers;
    unsigned bits;
};
inline constexpr Limits kReadLimits{125, 2000};   // functions 01 to 04
inline constexpr Limits kWriteLimits{123, 1968};  // functions 15 and 16
inline constexpr unsigned kReadWriteLimit = 121;  // the registers function 23 writes

}  // namespace plcmodbus::protocol
