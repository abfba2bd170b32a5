// The time of a row or a trace line: ISO 8601 in UTC with milliseconds.
#pragma once

#include <chrono>
#include <string>

namespace plcmodbus::report {

// 2026-12-18T15:04:20.123Z
std::string Timestamp(std::chrono::system_clock::time_point when);

}  // namespace plcmodbus::report
