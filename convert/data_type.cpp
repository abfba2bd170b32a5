#include "convert/data_type.h"

#include "convert/text_rules.h"

#include <algorithm>
#include <charconv>

namespace plcmodbus {

namespace {

using text::SameIgnoringCase;

constexpr std::string_view kTypeChoices =
    "bool, u16, s16, hex, u32, s32, f32, u64, s64, f64, string:N, or an IEC name such as REAL";

Failure UnknownType(std::string_view text) {
    return Failure{"unknown type '" + std::string(text) + "' (" + std::string(kTypeChoices) + ")"};
}

// A string's length after its name: ":8", "[8]" or "(8)".
std::optional<unsigned> StringLength(std::string_view rest) {
    if (rest.size() < 2) return std::nullopt;
    const char open = rest.front();
    if (open == '[' || open == '(') {
        if (rest.back() != (open == '[' ? ']' : ')')) return std::nullopt;
        rest = rest.substr(1, rest.size() - 2);
    } else if (open == ':') {
        rest.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
    return n;
}

}  // namespace

std::string TypeName(DataType type) {
    std::string name(TypeInfo(type.type).name);
    if (type.type == ValueType::String) name += ":" + std::to_string(type.length);
    return name;
}

Result<DataType> ParseDataType(std::string_view text) {
    for (const ValueTypeInfo& info : kValueTypes) {
        const auto named = [&](std::string_view name) {
            return !name.empty() && SameIgnoringCase(text.substr(0, name.size()), name);
        };
        if (info.type == ValueType::String) {
            if (!named(info.name)) continue;
            const std::optional<unsigned> length = StringLength(text.substr(info.name.size()));
            if (!length) {
                return Failure{
                    "a string takes its length in characters: string:N or STRING[N], "
                    "not '" +
                    std::string(text) + "'"};
            }
            if (*length < 1 || *length > kLongestString) {
                return Failure{"a string holds 1 to " + std::to_string(kLongestString) +
                               " characters, not " + std::to_string(*length)};
            }
            return DataType{ValueType::String, static_cast<std::uint16_t>(*length)};
        }
        const bool exact =
            SameIgnoringCase(text, info.name) ||
            std::any_of(info.iecNames.begin(), info.iecNames.end(), [&](std::string_view iec) {
                return !iec.empty() && SameIgnoringCase(text, iec);
            });
        if (exact) return DataType{info.type, 0};
    }
    return UnknownType(text);
}

std::optional<ByteOrder> ParseByteOrder(std::string_view text) {
    for (std::size_t i = 0; i < kByteOrderNames.size(); ++i) {
        if (SameIgnoringCase(text, kByteOrderNames[i])) return static_cast<ByteOrder>(i);
    }
    return std::nullopt;
}

Result<TypeChoice> ParseTypeSuffix(std::string_view text) {
    // The order, when there is one, is the last part; a string's length may stand before it.
    std::string_view typeText = text;
    std::optional<ByteOrder> order;
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        order = ParseByteOrder(text.substr(colon + 1));
        if (order) typeText = text.substr(0, colon);
    }
    Result<DataType> type = ParseDataType(typeText);
    if (!type) {
        // "f32:XYZW": a type, then something that is no order.
        if (colon != std::string_view::npos && !order && ParseDataType(text.substr(0, colon))) {
            return Failure{"unknown byte order '" + std::string(text.substr(colon + 1)) +
                           "' (ABCD, CDAB, BADC or DCBA)"};
        }
        return Failure{type.error()};
    }
    if (order && !type->isWide()) {
        return Failure{"a byte order is for 32- and 64-bit values, not for " + TypeName(*type)};
    }
    return TypeChoice{*type, order};
}

TypedItem SplitTypedItem(std::string_view item) {
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) return {item, std::nullopt};
    return {item.substr(0, colon), item.substr(colon + 1)};
}

std::string TypeMismatch(std::string_view address, AddressKind kind, DataType type) {
    if (kind == AddressKind::NoKind) return {};
    const bool bitAddress = KindInfo(kind).width == AccessWidth::Bit;
    if (bitAddress == type.isBit()) return {};
    return std::string(address) +
           (bitAddress ? " is a bit address, and " : " is a word address, and ") + TypeName(type) +
           (type.isBit() ? " a bit type" : " a word type");
}

std::optional<TypedItem> SplitPlainItem(std::string_view text) {
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::size_t first = text.find(':');
    const std::string_view head = text.substr(0, first);
    if (first != std::string_view::npos && head.size() <= 2 && digits(head)) {
        const std::size_t second = text.find(':', first + 1);
        if (!digits(text.substr(first + 1, second - first - 1))) return std::nullopt;
        if (second == std::string_view::npos) return TypedItem{text, std::nullopt};
        return TypedItem{text.substr(0, second), text.substr(second + 1)};
    }
    if ((head.size() == 5 || head.size() == 6) && digits(head))
        return TypedItem{head, first == std::string_view::npos
                                   ? std::nullopt
                                   : std::optional(text.substr(first + 1))};
    return std::nullopt;
}

std::string PlainTypeMismatch(std::string_view address, ModbusTable table, DataType type) {
    const bool bits = IsBitTable(table);
    if (type.isBit() == bits) return {};
    return std::string(address) + (bits ? " is a bit, and " : " is a register, and ") +
           std::string(TypeName(type)) + (type.isBit() ? " a bit type" : " a word type");
}

DataType DefaultType(AddressKind kind, DataType wordDefault) {
    if (kind != AddressKind::NoKind && KindInfo(kind).width == AccessWidth::Bit)
        return {ValueType::Bool, 0};
    return wordDefault;
}

Result<TypeChoice> TypeOfItem(const TypedItem& item, AddressKind kind, DataType wordDefault) {
    if (!item.suffix) return TypeChoice{DefaultType(kind, wordDefault), std::nullopt};
    Result<TypeChoice> choice = ParseTypeSuffix(*item.suffix);
    if (!choice) return choice;
    std::string mismatch = TypeMismatch(item.address, kind, choice->type);
    if (!mismatch.empty()) return Failure{std::move(mismatch)};
    return choice;
}

}  // namespace plcmodbus
