// Character rules that the address and item parsers share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plcmodbus::text {

// The longest line a tag list may have: what its reader keeps, and what an import writes.
inline constexpr std::size_t kLongestTagLine = 64 * 1024;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// s without the blanks (spaces and tabs) at its start.
constexpr std::string_view TrimLeadingBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

// s without the blanks at either end.
constexpr std::string_view TrimBlanks(std::string_view s) {
    s = TrimLeadingBlanks(s);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char UpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// s with its ASCII letters in lower (upper) case; names and keywords are compared so.
inline std::string Lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = LowerAscii(c);
    return out;
}
inline std::string Uppered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = UpperAscii(c);
    return out;
}

constexpr bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// Length of the run of ASCII digits at the start of s.
constexpr std::size_t DigitRun(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && IsDigit(s[n])) ++n;
    return n;
}

// Length of the well-formed UTF-8 sequence at the start of s (not empty), or 0 when it is
// not one (an overlong form, a surrogate, a value past U+10FFFF, a cut sequence).
constexpr std::size_t Utf8SequenceLength(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// For one well-formed UTF-8 character: a C1 control (U+0080 to U+009F, C2 80 to C2 9F),
// which a terminal may act on, or one of the non-characters U+FFFE and U+FFFF (EF BF BE,
// EF BF BF); readers of XML, YAML and TOML refuse both raw.
constexpr bool IsC1Control(std::string_view c) {
    return c.size() == 2 && static_cast<unsigned char>(c[0]) == 0xC2 &&
           static_cast<unsigned char>(c[1]) < 0xA0;
}
constexpr bool IsNonCharacter(std::string_view c) {
    return c.size() == 3 && c[0] == '\xEF' && c[1] == '\xBF' && (c[2] == '\xBE' || c[2] == '\xBF');
}

// Text on its way to a terminal or a log, with each control character that a terminal
// would act on written out instead: C0 but tab and line feed, and DEL, as \x1b; C1
// (U+0080 to U+009F in UTF-8) as \u009b. Fed in pieces, it still sees a C1 character
// split between two of them.
class ControlEscaper {
public:
    void feed(std::string_view text, std::string& out) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (pendingC2_) {
                pendingC2_ = false;
                if (byte >= 0x80 && byte < 0xA0) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                    continue;
                }
                out += '\xC2';
            }
            if (byte == 0xC2) {
                pendingC2_ = true;
            } else if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7F) {
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    // What a piece left pending at the end of the text.
    void finish(std::string& out) {
        if (pendingC2_) out += '\xC2';
        pendingC2_ = false;
    }

private:
    bool pendingC2_ = false;
};

inline std::string ControlsEscaped(std::string_view text) {
    std::string out;
    ControlEscaper escaper;
    escaper.feed(text, out);
    escaper.finish(out);
    return out;
}

}  // namespace plcmodbus::text
