#include "protocol/value.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace plcmodbus::modbus {

namespace {

bool Is32Bit(ValueType type) {
    return type == ValueType::U32 || type == ValueType::S32 || type == ValueType::F32;
}

std::uint32_t Join(std::span<const std::uint16_t> words, WordOrder order) {
    const std::uint32_t first = words[0], second = words[1];
    return order == WordOrder::HighFirst ? (first << 16) | second : (second << 16) | first;
}

std::vector<std::uint16_t> Split(std::uint32_t value, WordOrder order) {
    const auto high = static_cast<std::uint16_t>(value >> 16);
    const auto low = static_cast<std::uint16_t>(value & 0xFFFF);
    return order == WordOrder::HighFirst ? std::vector<std::uint16_t>{high, low}
                                         : std::vector<std::uint16_t>{low, high};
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

}  // namespace

std::optional<ValueType> ParseValueType(std::string_view name) {
    for (const auto& [typeName, type] : kValueTypeNames) {
        if (typeName == name) return type;
    }
    return std::nullopt;
}

bool Tag::isBit() const { return KindInfo(address.kind).width == AccessWidth::Bit; }

unsigned Tag::width() const { return !isBit() && Is32Bit(type) ? 2 : 1; }

Result<Tag> ParseTag(std::string_view text, ValueType defaultType) {
    std::string_view address = text;
    std::optional<ValueType> type;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        address = text.substr(0, colon);
        type = ParseValueType(text.substr(colon + 1));
        if (!type) {
            return Failure{"unknown type '" + std::string(text.substr(colon + 1)) +
                           "' (u16, s16, hex, u32, s32 or f32)"};
        }
    }
    const CanonicalCheck check = CheckCanonical(address);
    if (!check.address) return Failure{check.problem};
    Tag tag{*check.address, type.value_or(defaultType)};
    if (tag.isBit()) {
        if (type) return Failure{"a bit address takes no type"};
        tag.type = ValueType::U16;
    }
    if (tag.width() == 2) {
        const unsigned last = AreaNumbers(tag.address.kind).second;
        if (tag.address.entity.number() + 1 > last) {
            return Failure{"a 32-bit value takes the next register as well, and " +
                           std::to_string(tag.address.entity.number() + 1) +
                           " is past the area of " + std::string(address)};
        }
    }
    return tag;
}

CheckedTags ParseTags(const std::vector<std::string_view>& items, ValueType type) {
    CheckedTags checked;
    for (const std::string_view item : items) {
        Result<Tag> tag = ParseTag(item, type);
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

std::optional<std::string> FormatValue(const Tag& tag, std::span<const std::uint16_t> entities,
                                       WordOrder order) {
    if (entities.size() != tag.width()) return std::nullopt;
    if (tag.isBit()) return entities[0] ? "1" : "0";
    switch (tag.type) {
        case ValueType::U16: return std::to_string(entities[0]);
        case ValueType::S16: return std::to_string(static_cast<std::int16_t>(entities[0]));
        case ValueType::Hex: {
            std::string hex = "0x0000";
            constexpr char kDigits[] = "0123456789ABCDEF";
            for (int i = 0; i < 4; ++i) hex[5 - i] = kDigits[(entities[0] >> (4 * i)) & 0xF];
            return hex;
        }
        case ValueType::U32: return std::to_string(Join(entities, order));
        case ValueType::S32:
            return std::to_string(static_cast<std::int32_t>(Join(entities, order)));
        case ValueType::F32: {
            const float value = std::bit_cast<float>(Join(entities, order));
            char buffer[64];
            const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
            return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
        }
    }
    return {};
}

Result<std::vector<std::uint16_t>> EncodeValue(const Tag& tag, std::string_view text,
                                               WordOrder order) {
    using Entities = std::vector<std::uint16_t>;
    const auto outOfRange = [&](std::string_view range) -> Result<Entities> {
        return Failure{"'" + std::string(text) + "' is not " + std::string(range)};
    };
    if (tag.isBit()) {
        if (text == "0" || text == "1") return Entities{static_cast<std::uint16_t>(text == "1")};
        return outOfRange("a bit value (0 or 1)");
    }
    switch (tag.type) {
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
            if (const auto v = ParseWhole<std::uint32_t>(text)) return Split(*v, order);
            return outOfRange("a u32 (0 to 4294967295)");
        case ValueType::S32:
            if (const auto v = ParseWhole<std::int32_t>(text))
                return Split(static_cast<std::uint32_t>(*v), order);
            return outOfRange("an s32 (-2147483648 to 2147483647)");
        case ValueType::F32: {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (text.empty() || ec != std::errc{} || end != text.data() + text.size() ||
                !std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
                return outOfRange("a finite f32");
            return Split(std::bit_cast<std::uint32_t>(static_cast<float>(v)), order);
        }
    }
    return outOfRange("a value");
}

Assignment ParseAssignment(std::string_view text, ValueType defaultType, WordOrder order) {
    Assignment assignment;
    const auto equals = text.find('=');
    assignment.address = std::string(text.substr(0, equals));
    if (equals == std::string_view::npos) {
        assignment.error = "expected ADDRESS=VALUE";
        return assignment;
    }
    assignment.value = std::string(text.substr(equals + 1));
    Result<Tag> tag = ParseTag(assignment.address, defaultType);
    if (!tag) {
        assignment.error = tag.error();
        return assignment;
    }
    Result<std::vector<std::uint16_t>> encoded = EncodeValue(*tag, assignment.value, order);
    if (!encoded) {
        assignment.error = encoded.error();
        return assignment;
    }
    assignment.tag = std::move(*tag);
    assignment.entities = std::move(*encoded);
    return assignment;
}

}  // namespace plcmodbus::modbus
