#include "import/xml_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "convert/text_rules.h"

namespace plcmodbus::importing {

namespace {

enum class Encoding { Utf8, Latin1, Ascii, Windows1252 };

// "0x1B", for the messages about one byte.
std::string ByteText(char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(byte);
    return std::string("0x") + kHex[b >> 4] + kHex[b & 15];
}

std::size_t LineAt(std::string_view text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n'));
}

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

Result<std::string> FromUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return Failure{"the UTF-16 text ends in half a character"};
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c < 0xE000) {
            return Failure{"line " + std::to_string(LineAt(out, out.size())) +
                           " holds half a UTF-16 character pair"};
        }
        AppendUtf8(out, c);
    }
    return out;
}

// The characters 0x80 to 0x9F of Windows-1252; 0 where it has none.
constexpr std::array<std::uint16_t, 32> kWindows1252{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

Result<std::string> FromSingleBytes(std::string_view bytes, Encoding encoding,
                                    std::string_view name) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint32_t c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80 && encoding == Encoding::Ascii) c = 0;
        if (c >= 0x80 && c < 0xA0 && encoding == Encoding::Windows1252) c = kWindows1252[c - 0x80];
        if (c == 0 && bytes[i] != '\0')
            return Failure{"line " + std::to_string(LineAt(bytes, i)) + " holds the byte " +
                           ByteText(bytes[i]) + ", which is no character of " + std::string(name)};
        AppendUtf8(out, c);
    }
    return out;
}

bool IsXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The encoding the declaration names, or none without one.
std::optional<std::string> DeclaredEncoding(std::string_view text) {
    if (!text.starts_with("<?xml")) return std::nullopt;
    const std::string_view declaration = text.substr(0, text.find("?>"));
    const auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = declaration.substr(at + 8);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t\r\n"), rest.size()));
    if (!rest.starts_with('=')) return std::nullopt;
    rest.remove_prefix(1);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t\r\n"), rest.size()));
    if (rest.empty() || (rest[0] != '"' && rest[0] != '\'')) return std::nullopt;
    const auto close = rest.find(rest[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
}

// The references and characters of a UTF-8 text that the parser would take without a
// word: outside comments, CDATA sections, processing instructions and the document type.
Result<void> CheckCharacters(std::string_view text) {
    const auto refuse = [&](std::size_t at, const std::string& what) -> Result<void> {
        return Failure{"line " + std::to_string(LineAt(text, at)) + " " + what};
    };
    const auto skipTo = [&](std::size_t from, std::string_view end) {
        const auto found = text.find(end, from);
        return found == std::string_view::npos ? text.size() : found + end.size();
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return refuse(i, "holds the control character " + ByteText(text[i]) +
                                 ", which XML does not allow");
        if (c != '<' && c != '&') {
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipTo(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipTo(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipTo(i + 2, "?>");
        } else if (rest.starts_with("<!DOCTYPE")) {
            // To its '>', past an internal subset in brackets.
            const auto open = text.find_first_of("[>", i);
            i = open != std::string_view::npos && text[open] == '[' ? skipTo(skipTo(open, "]"), ">")
                                                                    : skipTo(i, ">");
        } else if (c == '&') {
            const auto semicolon = rest.find(';');
            const std::string_view name =
                rest.substr(1, semicolon == std::string_view::npos ? 0 : semicolon - 1);
            if (semicolon == std::string_view::npos || semicolon > 32 || name.empty())
                return refuse(i, "holds an '&' that starts no reference (write &amp;)");
            if (name[0] == '#') {
                const bool hex = name.size() > 1 && (name[1] == 'x');
                const std::string_view digits = name.substr(hex ? 2 : 1);
                std::uint32_t value = 0;
                bool good = !digits.empty() && digits.size() <= 8;
                for (const char d : digits) {
                    const int v = text::IsDigit(d)              ? d - '0'
                                  : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                                  : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                                : -1;
                    good = good && v >= 0;
                    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(std::max(v, 0));
                }
                if (!good || !IsXmlChar(value))
                    return refuse(i, "holds the reference &" + std::string(name) +
                                         "; to no character XML allows");
            } else if (name != "lt" && name != "gt" && name != "amp" && name != "apos" &&
                       name != "quot") {
                return refuse(i, "refers to the entity &" + std::string(name) +
                                     "; that no declaration read here defines (only &lt; &gt; "
                                     "&amp; &apos; &quot; are)");
            }
            i += semicolon + 1;
        } else {
            ++i;
        }
    }
    return {};
}

}  // namespace

bool IsUtf16(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

bool LooksLikeXml(std::string_view bytes) {
    if (IsUtf16(bytes)) {
        const bool big = bytes[0] == '\xFE';
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const char c = big ? bytes[i + 1] : bytes[i];
            const char other = big ? bytes[i] : bytes[i + 1];
            if (other != '\0') return false;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            return c == '<';
        }
        return false;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const auto first = bytes.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && bytes[first] == '<';
}

Result<std::string> XmlAsUtf8(std::string bytes) {
    std::string text;
    bool fromUtf16 = false;
    if (IsUtf16(bytes)) {
        Result<std::string> decoded =
            FromUtf16(std::string_view(bytes).substr(2), bytes[0] == '\xFE');
        if (!decoded) return decoded;
        text = std::move(*decoded);
        fromUtf16 = true;
    } else {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
        text = std::move(bytes);
    }
    const std::optional<std::string> declared = DeclaredEncoding(text);
    const std::string name = text::Lowered(declared.value_or(fromUtf16 ? "utf-16" : "utf-8"));
    std::optional<Encoding> encoding;
    if (fromUtf16) {
        if (name == "utf-16" || name == "utf-16le" || name == "utf-16be") encoding = Encoding::Utf8;
    } else if (name == "utf-8" || name == "utf8") {
        encoding = Encoding::Utf8;
    } else if (name == "iso-8859-1" || name == "latin1" || name == "latin-1" ||
               name == "iso_8859-1" || name == "l1") {
        encoding = Encoding::Latin1;
    } else if (name == "us-ascii" || name == "ascii") {
        encoding = Encoding::Ascii;
    } else if (name == "windows-1252" || name == "cp1252") {
        encoding = Encoding::Windows1252;
    }
    if (!encoding)
        return Failure{"the file declares the encoding " + *declared +
                       (fromUtf16 ? " but is UTF-16" : "") +
                       "; this reader reads UTF-8, UTF-16, ISO-8859-1 and Windows-1252"};
    if (*encoding != Encoding::Utf8) {
        Result<std::string> decoded = FromSingleBytes(text, *encoding, *declared);
        if (!decoded) return decoded;
        text = std::move(*decoded);
    }
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = text::Utf8SequenceLength(std::string_view(text).substr(i));
        if (length == 0)
            return Failure{"line " + std::to_string(LineAt(text, i)) +
                           " is not UTF-8, the file's encoding" +
                           (declared ? std::string() : " when its declaration names none")};
        if (text::IsNonCharacter(std::string_view(text).substr(i, length)))
            return Failure{"line " + std::to_string(LineAt(text, i)) +
                           " holds U+FFFE or U+FFFF, which XML does not allow"};
        i += length;
    }
    if (Result<void> checked = CheckCharacters(text); !checked) return Failure{checked.error()};
    return text;
}

}  // namespace plcmodbus::importing
