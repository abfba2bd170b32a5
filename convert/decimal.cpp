// strtod_l and newlocale are POSIX extensions that C++ compilers for Linux enable by
// default, but emscripten's does not.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "convert/decimal.h"

#include <locale.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// The library says whether it has the floating-point overloads; PLC_PORTABLE_CHARCONV
// forces the second path, so that it can be tested with any library.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L && !defined(PLC_PORTABLE_CHARCONV)
#define PLC_STANDARD_CHARCONV 1
#else
#define PLC_STANDARD_CHARCONV 0
#endif

namespace plcmodbus::decimal {

#if PLC_STANDARD_CHARCONV

std::optional<double> Read(std::string_view text) {
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string WriteShortest(double value) {
    // The longest shortest-fixed form of a double is the 309 digits of DBL_MAX or the
    // 327 characters of the smallest negative subnormal.
    std::array<char, 400> buffer;
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                         std::chars_format::fixed);
    if (ec != std::errc{}) return {};
    return std::string(buffer.data(), end);
}

bool UsesStandardCharconv() { return true; }

#else

namespace {

// Made once and never changed; the C library keeps it for the process.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// The C library's reading, as std::from_chars reads: a value that underflows to zero or
// overflows is out of range, a subnormal one is not.
std::optional<double> ReadWithC(const char* text, std::size_t length) {
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(text, &end, CLocale());
    if (end != text + length || !std::isfinite(value) || (errno == ERANGE && value == 0))
        return std::nullopt;
    return value;
}

// printf's "%.*f" under the "C" locale, whatever the process locale is.
std::string FixedInC(int decimals, double value) {
    const locale_t previous = uselocale(CLocale());
    std::string out(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.*f", decimals, value)),
                    '\0');
    std::snprintf(out.data(), out.size() + 1, "%.*f", decimals, value);
    uselocale(previous);
    return out;
}

}  // namespace

std::optional<double> Read(std::string_view text) {
    const std::string terminated(text);
    return ReadWithC(terminated.c_str(), terminated.size());
}

std::string WriteShortest(double value) {
    // The fewest decimals that read back as the value, as std::to_chars writes it. A value
    // below 1 needs at least as many as it has zeros after the point; no double needs more
    // than 17 beyond those.
    const double magnitude = std::fabs(value);
    const int zeros =
        magnitude > 0 && magnitude < 1 ? static_cast<int>(std::floor(-std::log10(magnitude))) : 0;
    std::string text;
    for (int decimals = std::max(0, zeros - 1); decimals <= zeros + 17; ++decimals) {
        text = FixedInC(decimals, value);
        if (const auto back = ReadWithC(text.c_str(), text.size()); back && *back == value) break;
    }
    return text;
}

bool UsesStandardCharconv() { return false; }

#endif

}  // namespace plcmodbus::decimal
