// The 16-bit fields of Modbus frames, high byte first, read and written in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plcmodbus::protocol {

inline unsigned Get16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1];
}

inline void Put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace plcmodbus::protocol
