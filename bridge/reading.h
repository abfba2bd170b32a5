// What the bridge makes of a device: the quality of each tag's reading, and the link it
// reads and writes through, which the bridge itself never opens (the command line gives it
// a device's link; a test gives it one in memory).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/value.h"
#include "report/quality.h"

namespace plcmodbus::bridge {

using report::Quality;
using report::QualityName;

// One tag's reading: a value when good, the reason when not.
struct Reading {
    std::optional<protocol::Value> value;
    Quality quality = Quality::Good;
    std::string reason;
    std::vector<std::uint16_t> entities = {};  // the registers (or bit) a good value came from
    // When its answer came; none: when the poll ended (what the bridge stamps it with).
    std::optional<std::chrono::system_clock::time_point> at = {};
    bool operator==(const Reading&) const = default;
};

class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    // Every tag of the device, a reading each in the device's order; nothing when a stop
    // came while it read.
    virtual std::optional<std::vector<Reading>> read() = 0;
    // True once the device has answered anything, an exception included, in the last read.
    virtual bool answered() const = 0;
    // Writes the entities of the tag at `index`: empty when the device confirmed it, or why not.
    virtual std::string write(std::size_t index, const std::vector<std::uint16_t>& entities) = 0;
    // False for a link that only listens: it is looked at every interval, heard or not,
    // never at the growing pauses of a device that does not answer.
    virtual bool backsOff() const { return true; }
};

}  // namespace plcmodbus::bridge
