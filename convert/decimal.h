// Reading and writing the double of an address number, byte for byte the same on every
// standard library and in every process locale. Where the library has the floating-point
// std::from_chars and std::to_chars they do the work; where it lacks them (libc++ 14, and
// so emscripten, older macOS and Android toolchains) the C library does it under a "C"
// locale object, never the process locale (a Qt program sets that from the environment,
// and a German desktop writes 2,5).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plcmodbus::decimal {

// The correctly rounded double of `text`, which is ASCII digits, optionally '.' and more
// digits (the caller has checked that). Nothing when it overflows, or underflows to zero.
std::optional<double> Read(std::string_view text);

// The shortest plain decimal that reads back as `value` (finite), never in exponent form:
// 2049.5, 0.1, 100000000000000000000.
std::string WriteShortest(double value);

// True when the standard library's floating-point conversions serve (the primary path).
bool UsesStandardCharconv();

}  // namespace plcmodbus::decimal
