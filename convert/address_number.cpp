#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "convert/convert_address.h"
#include "convert/decimal.h"
#include "convert/text_rules.h"

namespace plcmodbus {

namespace {

// Whole numbers of up to 15 digits, and so every whole number below 1e15, are exact in
// a double.
constexpr std::size_t kExactIntegerDigits = 15;
constexpr double kExactIntegerLimit = 1e15;

using text::DigitRun;
using text::TrimBlanks;

// True when s is digits, optionally followed by '.' and digits, and nothing else.
// std::from_chars alone would also take ".5" and "5.", which are not address numbers.
bool IsPlainDecimal(std::string_view s) {
    const std::size_t whole = DigitRun(s);
    if (whole == 0) return false;
    s.remove_prefix(whole);
    if (s.empty()) return true;
    if (s.front() != '.') return false;
    s.remove_prefix(1);
    const std::size_t fraction = DigitRun(s);
    return fraction > 0 && fraction == s.size();
}

}  // namespace

std::optional<double> ParseAddressNumber(std::string_view part) {
    std::string_view s = TrimBlanks(part);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!IsPlainDecimal(s)) return std::nullopt;

    double magnitude = 0.0;
    if (s.size() <= kExactIntegerDigits && DigitRun(s) == s.size()) {
        // Address parts are mostly short whole numbers, which an integer read gives exactly
        // and much faster than a floating-point one.
        std::uint64_t whole = 0;
        std::from_chars(s.data(), s.data() + s.size(), whole);
        magnitude = static_cast<double>(whole);
    } else {
        const auto read = decimal::Read(s);
        if (!read) return std::nullopt;
        magnitude = *read;
    }
    return negative ? -magnitude : magnitude;
}

std::string FormatAddressNumber(double value) {
    if (value == 0.0) value = 0.0;  // turns -0 into 0
    if (std::fabs(value) < kExactIntegerLimit && std::trunc(value) == value) {
        // The same digits as the shortest fixed form, from the faster integer conversion.
        std::array<char, 24> digits;
        const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(),
                                             static_cast<std::int64_t>(value));
        return std::string(digits.data(), end);
    }
    return decimal::WriteShortest(value);
}

}  // namespace plcmodbus
