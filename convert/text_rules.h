// Character rules that the address and item parsers share.
#pragma once

#include <cstddef>
#include <string_view>

namespace plcmodbus::text {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// s without the blanks (spaces and tabs) at either end.
constexpr std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Length of the run of ASCII digits at the start of s.
constexpr std::size_t DigitRun(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && IsDigit(s[n])) ++n;
    return n;
}

}  // namespace plcmodbus::text
