// One line of a frame trace: the frame's bytes in hex and what they say in PLC terms
// ("unit 1 read 03 2049-2050 (%QW0..%QW1)", "unit 1 -> 04D2 162E", "unit 1 exception 2:
// illegal data address"), or why they are no frame (a failed CRC, a cut frame). Pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/frames.h"

namespace plcmodbus::protocol {

std::string TraceText(FrameFormat format, Direction direction, std::span<const std::uint8_t> bytes);

// What a request asks, as its trace line says it: "unit 1 read 03 2049 (%QW0)",
// "unit 1 identify 43/14 code 1 from object 0".
std::string RequestMeaning(const Adu& adu);

}  // namespace plcmodbus::protocol
