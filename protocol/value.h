// Tags and their values: a canonical PLC address with the type of the data it holds, and
// the reading and writing of values of that type in registers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/canonical_address.h"
#include "convert/data_type.h"
#include "convert/engineering.h"
#include "convert/result.h"

namespace plcmodbus::protocol {

struct Tag {
    CanonicalAddress address;
    DataType type;                      // bool for a bit
    ByteOrder order = ByteOrder::ABCD;  // for a wide type
    Engineering engineering = {};       // identity unless the list gives fields

    bool isBit() const { return type.isBit(); }
    // A device's own register, named as its map names it (03:1, 400001): no PLC address.
    bool plain() const { return address.kind == AddressKind::NoKind; }
    // Entities the tag takes in its table, from its own: 1 for a bit, its registers for a word.
    unsigned width() const { return type.registers(); }
    // Whether a write of one reaches an entity of the other: the same table, ranges that meet.
    bool overlaps(const Tag& other) const {
        const unsigned a = address.entity.wire, b = other.address.entity.wire;
        return address.entity.table == other.address.entity.table && a < b + other.width() &&
               b < a + width();
    }
};

// "%MW10", "%MW10:f32", "%MW10:REAL:CDAB": a canonical address with an optional type and
// order (data_type.h). The type must fit the address, and every register of it lie in the
// address's own area. A word address without a type takes defaultType, a wide type without
// an order defaultOrder. A device's own register is a plain Modbus item: "03:1" (function
// and 1-based number) or a reference "400001" (1-based: holding register 0 on the wire),
// with a type as a PLC address takes one ("03:1:f32", "400001:u32:cdab"). Engineering
// fields may follow the type after a ';' (engineering.h).
Result<Tag> ParseTag(std::string_view text, DataType defaultType = {},
                     ByteOrder defaultOrder = ByteOrder::ABCD);

// The place an item names, without its type, order and fields: "%MW10" of
// "%MW10:f32;scale=0.1", "03:1" of "03:1:u32".
std::string_view ItemPlace(std::string_view item);

// The tags of a list of items, or the problem of each item that is none (read, watch).
struct CheckedTags {
    std::vector<Tag> tags;                          // the good ones
    std::vector<std::optional<std::size_t>> tagOf;  // per item: its index in tags
    std::vector<std::string> problems;              // per item: empty when good
};
CheckedTags ParseTags(const std::vector<std::string_view>& items, DataType type, ByteOrder order);

// A tag's value, typed as its type holds it: a bit, a whole number, a float of the tag's
// width, a hex word, or a string's bytes up to its first NUL.
struct HexWord {
    std::uint16_t word;
    bool operator==(const HexWord&) const = default;
};
struct Text {
    std::string bytes;
    bool operator==(const Text&) const = default;
};
using Value = std::variant<bool, std::uint64_t, std::int64_t, float, double, HexWord, Text>;

// The value of a tag from its entities: one 0/1 for a bit, its registers for a word; of a
// scaled tag, raw × scale + offset (a double, or a whole number when it has no decimals).
// Nothing when `entities` is not exactly as many as the tag takes.
std::optional<Value> DecodeValue(const Tag& tag, std::span<const std::uint16_t> entities);

// A value as read shows it and EncodeValue takes it back: 1, -2, 1.5 (the shortest text
// that reads back as the same float), 0x04D2, and a string with a byte outside printable
// ASCII as \xHH and a backslash as \\.
std::string ValueText(const Value& value);

// DecodeValue, then ValueText.
std::optional<std::string> FormatValue(const Tag& tag, std::span<const std::uint16_t> entities);

// Whether two values are the same to the bit: a float NaN is the same NaN again, and 0 and
// -0 differ, so that a watch sees every change of the registers and no other.
bool SameValue(const Value& a, const Value& b);

// Whether JSON writes the value as a number: a bit (0 or 1), a whole number, or a float
// that is finite.
bool IsNumber(const Value& value);

// A bit as written by hand or by a client: 0, 1, true, false, on or off, in any case.
std::optional<bool> ParseBit(std::string_view text);

// A value given for a write, range-checked for the tag's type: bits by ParseBit, u16 0 to
// 65535, s16 -32768 to 32767, hex 0x0000 to 0xFFFF, u32, s32, u64, s64 in their ranges,
// f32 and f64 finite, a string at most its length in bytes (the rest filled with NULs).
// For a scaled tag the value is in engineering units, and the raw value it gives (whole
// types rounded to the nearest) is range-checked. Refused outside the tag's min and max, and
// for a read-only tag.
Result<std::vector<std::uint16_t>> EncodeValue(const Tag& tag, std::string_view text);

// ADDRESS=VALUE, as write takes it and the simulated PLC is set by: the tag and the
// encoded value, or why the text is neither. With engineering fields, the '=' of the value
// is the one after the last field's.
struct Assignment {
    std::string address;  // the text before '=', type suffix included
    std::string value;    // the text after it
    std::optional<Tag> tag;
    std::vector<std::uint16_t> entities;
    std::string error;
};
Assignment ParseAssignment(std::string_view text, DataType defaultType, ByteOrder defaultOrder);

}  // namespace plcmodbus::protocol
