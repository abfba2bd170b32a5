// Tags and their values: a canonical PLC address with the type of the data it holds, and
// the reading and writing of values of that type in registers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/canonical_address.h"
#include "convert/result.h"

namespace plcmodbus::modbus {

// Word types; a 32-bit type takes the register of its address and the next one.
enum class ValueType { U16, S16, Hex, U32, S32, F32 };
enum class WordOrder { HighFirst, LowFirst };

// The names of the types, as suffixes (%MW10:f32) and --type take them.
inline constexpr std::array<std::pair<std::string_view, ValueType>, 6> kValueTypeNames{{
    {"u16", ValueType::U16},
    {"s16", ValueType::S16},
    {"hex", ValueType::Hex},
    {"u32", ValueType::U32},
    {"s32", ValueType::S32},
    {"f32", ValueType::F32},
}};

std::optional<ValueType> ParseValueType(std::string_view name);

struct Tag {
    CanonicalAddress address;
    ValueType type = ValueType::U16;  // words only

    bool isBit() const;
    // Entities the tag takes in its table: 1, or 2 for a 32-bit word type.
    unsigned width() const;
};

// "%MW10" or "%MW10:f32": a canonical address with an optional type suffix for words.
// Both registers of a 32-bit type must lie in the address's own area.
Result<Tag> ParseTag(std::string_view text, ValueType defaultType);

// The tags of a list of items, or the problem of each item that is none (read, watch).
struct CheckedTags {
    std::vector<Tag> tags;                          // the good ones
    std::vector<std::optional<std::size_t>> tagOf;  // per item: its index in tags
    std::vector<std::string> problems;              // per item: empty when good
};
CheckedTags ParseTags(const std::vector<std::string_view>& items, ValueType type);

// The value of a tag from its entities: one 0/1 for a bit, one or two registers for a word.
// Nothing when `entities` is not exactly as many as the tag takes.
std::optional<std::string> FormatValue(const Tag& tag, std::span<const std::uint16_t> entities,
                                       WordOrder order);

// A value given for a write, range-checked for the tag's type: bits 0 or 1, u16 0 to
// 65535, s16 -32768 to 32767, hex 0x0000 to 0xFFFF, u32, s32, f32 a finite float.
Result<std::vector<std::uint16_t>> EncodeValue(const Tag& tag, std::string_view text,
                                               WordOrder order);

// ADDRESS=VALUE, as write takes it and the simulated PLC is set by: the tag and the
// encoded value, or why the text is neither.
struct Assignment {
    std::string address;  // the text before '=', type suffix included
    std::string value;    // the text after it
    std::optional<Tag> tag;
    std::vector<std::uint16_t> entities;
    std::string error;
};
Assignment ParseAssignment(std::string_view text, ValueType defaultType, WordOrder order);

}  // namespace plcmodbus::modbus
