#include "protocol/value.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace plcmodbus::protocol {

namespace {

constexpr std::uint16_t SwapBytes(std::uint16_t word) {
    return static_cast<std::uint16_t>(word << 8 | word >> 8);
}

// A wide value from its registers, in the tag's order: the first register read is the
// highest word unless the order turns the words round.
std::uint64_t Join(std::span<const std::uint16_t> words, ByteOrder order) {
    std::uint64_t value = 0;
    const std::size_t n = words.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t word = words[SwapsWords(order) ? n - 1 - i : i];
        if (SwapsBytes(order)) word = SwapBytes(word);
        value = value << 16 | word;
    }
    return value;
}

std::vector<std::uint16_t> Split(std::uint64_t value, unsigned n, ByteOrder order) {
    std::vector<std::uint16_t> words(n);
    for (unsigned i = 0; i < n; ++i) {
        auto word = static_cast<std::uint16_t>(value >> (16 * (n - 1 - i)));
        if (SwapsBytes(order)) word = SwapBytes(word);
        words[SwapsWords(order) ? n - 1 - i : i] = word;
    }
    return words;
}

// The whole of s as an integer of type Number; nothing for anything else or out of range.
template <typename Number>
std::optional<Number> ParseWhole(std::string_view s, int base = 10) {
    Number n{};
    if (s.empty() || s.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n, base);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// The whole of s as a finite number that Float holds, rounded to the nearest one, as
// Shortest writes it back. A decimal that would turn into an infinity or into 0 (1e-50
// as an f32) is none: it would write another value than the one asked for.
enum class FloatProblem { None, NotANumber, Overflow, Underflow };
template <typename Float>
FloatProblem ParseFloat(std::string_view s, Float& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || end != s.data() + s.size()) return FloatProblem::NotANumber;
    if (ec == std::errc::result_out_of_range) {
        double wide = 0;
        std::from_chars(s.data(), s.data() + s.size(), wide);
        return std::fabs(wide) < 1 ? FloatProblem::Underflow : FloatProblem::Overflow;
    }
    if (ec != std::errc{} || !std::isfinite(value)) return FloatProblem::NotANumber;
    return FloatProblem::None;
}

// Why a text is refused as a float of the type named ("f32").
std::string FloatRefusal(std::string_view text, FloatProblem problem, std::string_view type) {
    const std::string quoted = "'" + std::string(text) + "' ";
    const std::string name(type);
    switch (problem) {
        case FloatProblem::Overflow: return quoted + "is beyond the largest " + name;
        case FloatProblem::Underflow:
            return quoted + "is too close to 0 for an " + name + ": it would be written as 0";
        default: return quoted + "is not a finite " + name;
    }
}

template <typename Number>
std::string Shortest(Number value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

// The bytes of a string of at most `length` bytes (the last register of an odd length holds
// one byte past it, which is not the string's), up to its first NUL.
std::string StringBytes(std::span<const std::uint16_t> words, std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length && i < 2 * words.size(); ++i) {
        const auto byte = static_cast<char>(i % 2 == 0 ? words[i / 2] >> 8 : words[i / 2] & 0xFF);
        if (byte == 0) break;
        bytes += byte;
    }
    return bytes;
}

// Bytes as read shows them: printable ASCII as it stands, a backslash as \\, any other
// byte as \xHH.
std::string EscapedString(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        }
    }
    return text;
}

// The byte of "xHH" at the start of text.
std::optional<std::uint8_t> HexByte(std::string_view text) {
    if (text.size() < 3 || text[0] != 'x' || !std::isxdigit(static_cast<unsigned char>(text[1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[2])))
        return std::nullopt;
    return ParseWhole<std::uint8_t>(text.substr(1, 2), 16);
}

// The bytes of a string value as FormatString writes them: \\ for a backslash and \xHH
// for any byte, the rest as it stands. Nothing for a backslash that starts neither.
std::optional<std::string> UnescapeString(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
        } else if (const auto byte = HexByte(text.substr(i + 1)); byte) {
            bytes += static_cast<char>(*byte);
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

std::vector<std::uint16_t> EncodeString(std::string_view text, unsigned registers) {
    std::vector<std::uint16_t> words(registers, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint16_t>(static_cast<unsigned char>(text[i]));
        words[i / 2] |= i % 2 == 0 ? static_cast<std::uint16_t>(byte << 8) : byte;
    }
    return words;
}

}  // namespace

namespace {

Result<Tag> PlainTag(const TypedItem& item, DataType defaultType, ByteOrder defaultOrder) {
    const std::optional<ModbusEntity> entity = ParseModbusItem(item.address);
    if (!entity)
        return Failure{std::string(item.address) +
                       " is neither a PLC address nor a Modbus item (03:1, 400001)"};
    const bool bits = IsBitTable(entity->table);
    TypeChoice choice{bits ? DataType{ValueType::Bool, 0} : defaultType, std::nullopt};
    if (item.suffix) {
        Result<TypeChoice> typed = ParseTypeSuffix(*item.suffix);
        if (!typed) return Failure{typed.error()};
        if (std::string mismatch = PlainTypeMismatch(item.address, entity->table, typed->type);
            !mismatch.empty())
            return Failure{std::move(mismatch)};
        choice = *typed;
    }
    const Tag tag{{AddressKind::NoKind, *entity}, choice.type, choice.order.value_or(defaultOrder)};
    if (entity->number() + tag.width() - 1 > 65536)
        return Failure{std::string(item.address) + ":" + std::string(TypeName(tag.type)) +
                       " runs past the last entity of its table (65536)"};
    return tag;
}

}  // namespace

std::string_view ItemPlace(std::string_view item) {
    item = item.substr(0, item.find(';'));
    if (const auto plain = SplitPlainItem(item)) return plain->address;
    return SplitTypedItem(item).address;
}

Result<Tag> ParseTag(std::string_view text, DataType defaultType, ByteOrder defaultOrder) {
    const std::size_t fields = text.find(';');
    if (fields != std::string_view::npos) {
        Result<Engineering> engineering = ParseEngineering(text.substr(fields + 1));
        if (!engineering) return Failure{engineering.error()};
        Result<Tag> tag = ParseTag(text.substr(0, fields), defaultType, defaultOrder);
        if (!tag) return tag;
        if (const auto problem = EngineeringProblem(*engineering, tag->type))
            return Failure{std::string(text.substr(0, fields)) + ": " + *problem};
        tag->engineering = std::move(*engineering);
        return tag;
    }
    const TypedItem item = SplitTypedItem(text);
    const CanonicalCheck check = CheckCanonical(item.address);
    if (!check.address) {
        // Not the PLC's memory: a device's own register, as its map names it.
        if (const auto plain = SplitPlainItem(text);
            plain && check.reason == CanonicalProblem::NotAnAddress)
            return PlainTag(*plain, defaultType, defaultOrder);
        return Failure{check.problem};
    }
    const Result<TypeChoice> choice = TypeOfItem(item, check.address->kind, defaultType);
    if (!choice) return Failure{choice.error()};
    const Tag tag{*check.address, choice->type, choice->order.value_or(defaultOrder)};
    if (auto past = PastItsArea(tag.address.kind, tag.address.entity.number(), tag.type))
        return Failure{std::move(*past)};
    return tag;
}

CheckedTags ParseTags(const std::vector<std::string_view>& items, DataType type, ByteOrder order) {
    CheckedTags checked;
    for (const std::string_view item : items) {
        Result<Tag> tag = ParseTag(item, type, order);
        if (tag) {
            checked.tagOf.push_back(checked.tags.size());
            checked.tags.push_back(std::move(*tag));
            checked.problems.emplace_back();
        } else {
            checked.tagOf.push_back(std::nullopt);
            checked.problems.push_back(tag.error());
        }
    }
    return checked;
}

namespace {

// The raw value in engineering units: a double, or a whole number where it has no places.
Value Engineered(const Engineering& e, const Value& raw) {
    double number = 0;
    bool whole = true;
    if (const auto* u = std::get_if<std::uint64_t>(&raw))
        number = static_cast<double>(*u);
    else if (const auto* i = std::get_if<std::int64_t>(&raw))
        number = static_cast<double>(*i);
    else if (const auto* h = std::get_if<HexWord>(&raw))
        number = h->word;
    else if (const auto* f = std::get_if<float>(&raw))
        number = *f, whole = false;
    else if (const auto* d = std::get_if<double>(&raw))
        number = *d, whole = false;
    else
        return raw;
    const double value = EngineeringValue(e, number, whole);
    if (whole && EngineeringDecimals(e) == 0 && std::fabs(value) < 9.0e15)
        return Value(static_cast<std::int64_t>(value));
    return Value(value);
}

std::optional<Value> RawValueOf(const Tag& tag, std::span<const std::uint16_t> entities);

}  // namespace

std::optional<Value> DecodeValue(const Tag& tag, std::span<const std::uint16_t> entities) {
    std::optional<Value> raw = RawValueOf(tag, entities);
    if (!raw || !tag.engineering.scaled()) return raw;
    return Engineered(tag.engineering, *raw);
}

namespace {

std::optional<Value> RawValueOf(const Tag& tag, std::span<const std::uint16_t> entities) {
    if (entities.size() != tag.width()) return std::nullopt;
    const auto wide = [&] { return Join(entities, tag.order); };
    switch (tag.type.type) {
        case ValueType::Bool: return Value(entities[0] != 0);
        case ValueType::U16: return Value(std::uint64_t{entities[0]});
        case ValueType::S16: return Value(std::int64_t{static_cast<std::int16_t>(entities[0])});
        case ValueType::Hex: return Value(HexWord{entities[0]});
        case ValueType::U32:
        case ValueType::U64: return Value(wide());
        case ValueType::S32: return Value(std::int64_t{static_cast<std::int32_t>(wide())});
        case ValueType::S64: return Value(static_cast<std::int64_t>(wide()));
        case ValueType::F32: return Value(std::bit_cast<float>(static_cast<std::uint32_t>(wide())));
        case ValueType::F64: return Value(std::bit_cast<double>(wide()));
        case ValueType::String: return Value(Text{StringBytes(entities, tag.type.length)});
    }
    return std::nullopt;
}

}  // namespace

std::string ValueText(const Value& value) {
    struct Writer {
        std::string operator()(bool bit) const { return bit ? "1" : "0"; }
        std::string operator()(std::uint64_t n) const { return std::to_string(n); }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(float f) const { return Shortest(f); }
        std::string operator()(double f) const { return Shortest(f); }
        std::string operator()(HexWord hex) const {
            std::string text = "0x0000";
            constexpr char kDigits[] = "0123456789ABCDEF";
            for (int i = 0; i < 4; ++i) text[5 - i] = kDigits[(hex.word >> (4 * i)) & 0xF];
            return text;
        }
        std::string operator()(const Text& text) const { return EscapedString(text.bytes); }
    };
    return std::visit(Writer{}, value);
}

std::optional<std::string> FormatValue(const Tag& tag, std::span<const std::uint16_t> entities) {
    const std::optional<Value> value = DecodeValue(tag, entities);
    if (!value) return std::nullopt;
    return ValueText(*value);
}

bool SameValue(const Value& a, const Value& b) {
    if (a.index() != b.index()) return false;
    if (const auto* f = std::get_if<float>(&a))
        return std::bit_cast<std::uint32_t>(*f) == std::bit_cast<std::uint32_t>(std::get<float>(b));
    if (const auto* f = std::get_if<double>(&a))
        return std::bit_cast<std::uint64_t>(*f) ==
               std::bit_cast<std::uint64_t>(std::get<double>(b));
    return a == b;
}

bool IsNumber(const Value& value) {
    if (const auto* f = std::get_if<float>(&value)) return std::isfinite(*f);
    if (const auto* f = std::get_if<double>(&value)) return std::isfinite(*f);
    return std::holds_alternative<bool>(value) || std::holds_alternative<std::uint64_t>(value) ||
           std::holds_alternative<std::int64_t>(value);
}

std::optional<bool> ParseBit(std::string_view text) {
    std::string lower(text.substr(0, 6));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.size() > 5) return std::nullopt;
    if (lower == "1" || lower == "true" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "off") return false;
    return std::nullopt;
}

namespace {

Result<std::vector<std::uint16_t>> EncodeRaw(const Tag& tag, std::string_view text);

// Whole types hold the nearest raw value; the others the raw value as it is.
bool WholeType(ValueType type) {
    return type != ValueType::F32 && type != ValueType::F64 && type != ValueType::String &&
           type != ValueType::Bool;
}

}  // namespace

Result<std::vector<std::uint16_t>> EncodeValue(const Tag& tag, std::string_view text) {
    const Engineering& e = tag.engineering;
    if (e.readOnly) return Failure{std::string("the tag is read-only (access=ro)")};
    if (!e.scaled() && !e.min && !e.max) return EncodeRaw(tag, text);
    double value = 0;
    if (ParseFloat(text, value) != FloatProblem::None)
        return Failure{"'" + std::string(text) + "' is not a number"};
    if (e.min && value < *e.min)
        return Failure{"'" + std::string(text) + "' is below the tag's min of " +
                       NumberText(*e.min)};
    if (e.max && value > *e.max)
        return Failure{"'" + std::string(text) + "' is above the tag's max of " +
                       NumberText(*e.max)};
    if (!e.scaled()) return EncodeRaw(tag, text);
    double raw = RawValue(e, value);
    char rawText[64];
    if (WholeType(tag.type.type)) {
        raw = std::round(raw);
        if (!(std::fabs(raw) < 1.8e19))
            return Failure{"'" + std::string(text) + "' is beyond what the tag's registers hold"};
        std::snprintf(rawText, sizeof rawText, "%.0f", raw);
        if (tag.type.type == ValueType::Hex)
            std::snprintf(rawText, sizeof rawText, "0x%04llX",
                          static_cast<unsigned long long>(raw < 0 ? 0x10000 : raw));
    } else {
        std::snprintf(rawText, sizeof rawText, "%.17g", raw);
    }
    Result<std::vector<std::uint16_t>> encoded = EncodeRaw(tag, rawText);
    if (!encoded)
        return Failure{"'" + std::string(text) + "' is raw " + rawText + ": " + encoded.error()};
    return encoded;
}

namespace {

Result<std::vector<std::uint16_t>> EncodeRaw(const Tag& tag, std::string_view text) {
    using Entities = std::vector<std::uint16_t>;
    const auto outOfRange = [&](std::string_view range) -> Result<Entities> {
        return Failure{"'" + std::string(text) + "' is not " + std::string(range)};
    };
    const unsigned n = tag.width();
    const auto split = [&](std::uint64_t value) { return Split(value, n, tag.order); };
    switch (tag.type.type) {
        case ValueType::Bool:
            if (const auto bit = ParseBit(text)) return Entities{static_cast<std::uint16_t>(*bit)};
            return outOfRange("a bit value (0, 1, true, false, on or off)");
        case ValueType::U16:
            if (const auto v = ParseWhole<std::uint16_t>(text)) return Entities{*v};
            return outOfRange("a u16 (0 to 65535)");
        case ValueType::S16:
            if (const auto v = ParseWhole<std::int16_t>(text))
                return Entities{static_cast<std::uint16_t>(*v)};
            return outOfRange("an s16 (-32768 to 32767)");
        case ValueType::Hex:
            if (text.size() > 2 && (text.starts_with("0x") || text.starts_with("0X"))) {
                if (const auto v = ParseWhole<std::uint16_t>(text.substr(2), 16))
                    return Entities{*v};
            }
            return outOfRange("a hex word (0x0000 to 0xFFFF)");
        case ValueType::U32:
            if (const auto v = ParseWhole<std::uint32_t>(text)) return split(*v);
            return outOfRange("a u32 (0 to 4294967295)");
        case ValueType::S32:
            if (const auto v = ParseWhole<std::int32_t>(text))
                return split(static_cast<std::uint32_t>(*v));
            return outOfRange("an s32 (-2147483648 to 2147483647)");
        case ValueType::U64:
            if (const auto v = ParseWhole<std::uint64_t>(text)) return split(*v);
            return outOfRange("a u64 (0 to 18446744073709551615)");
        case ValueType::S64:
            if (const auto v = ParseWhole<std::int64_t>(text))
                return split(static_cast<std::uint64_t>(*v));
            return outOfRange("an s64 (-9223372036854775808 to 9223372036854775807)");
        case ValueType::F32: {
            float v = 0;
            const FloatProblem problem = ParseFloat(text, v);
            if (problem == FloatProblem::None) return split(std::bit_cast<std::uint32_t>(v));
            return Failure{FloatRefusal(text, problem, "f32")};
        }
        case ValueType::F64: {
            double v = 0;
            const FloatProblem problem = ParseFloat(text, v);
            if (problem == FloatProblem::None) return split(std::bit_cast<std::uint64_t>(v));
            return Failure{FloatRefusal(text, problem, "f64")};
        }
        case ValueType::String: {
            const auto bytes = UnescapeString(text);
            if (!bytes) return outOfRange("a string: a backslash is written \\\\, a byte \\xHH");
            if (bytes->size() <= tag.type.length) return EncodeString(*bytes, n);
            return outOfRange("a string of at most " + std::to_string(tag.type.length) + " bytes");
        }
    }
    return outOfRange("a value");
}

}  // namespace

Assignment ParseAssignment(std::string_view text, DataType defaultType, ByteOrder defaultOrder) {
    Assignment assignment;
    // Engineering fields (";key=value" each) come before the first '=' of a plain
    // assignment; the value's '=' is the first one after the last field's.
    auto equals = text.find('=');
    for (std::size_t field = text.find(';'); field < equals;) {
        const std::size_t own = text.find('=', field);  // the field's
        const std::size_t next = text.find_first_of(";=", own + 1);
        equals = own == std::string_view::npos ? own : text.find('=', own + 1);
        if (next == std::string_view::npos || text[next] == '=') break;
        field = next;
    }
    assignment.address = std::string(text.substr(0, equals));
    if (equals == std::string_view::npos) {
        assignment.error = "expected ADDRESS=VALUE";
        return assignment;
    }
    assignment.value = std::string(text.substr(equals + 1));
    Result<Tag> tag = ParseTag(assignment.address, defaultType, defaultOrder);
    if (!tag) {
        assignment.error = tag.error();
        return assignment;
    }
    Result<std::vector<std::uint16_t>> encoded = EncodeValue(*tag, assignment.value);
    if (!encoded) {
        assignment.error = encoded.error();
        return assignment;
    }
    assignment.tag = std::move(*tag);
    assignment.entities = std::move(*encoded);
    return assignment;
}

}  // namespace plcmodbus::protocol
