// The types of data a tag holds: the names a tag list gives after an address (%MW100:f32,
// %MW100:REAL, %MW10:string:8), how many registers each takes, and the orders in which a
// value wider than one register lies in its registers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "convert/address_kind.h"
#include "convert/result.h"

namespace plcmodbus {

enum class ValueType : std::uint8_t { Bool, U16, S16, Hex, U32, S32, F32, U64, S64, F64, String };

struct ValueTypeInfo {
    ValueType type;
    std::string_view name;                     // as this tool writes it
    unsigned registers;                        // 0 for a string: its length decides
    std::array<std::string_view, 2> iecNames;  // the IEC 61131-3 names of the same type
};

inline constexpr std::array<ValueTypeInfo, 11> kValueTypes{{
    {ValueType::Bool, "bool", 1, {"BOOL"}},
    {ValueType::U16, "u16", 1, {"UINT", "WORD"}},
    {ValueType::S16, "s16", 1, {"INT"}},
    {ValueType::Hex, "hex", 1, {}},
    {ValueType::U32, "u32", 2, {"UDINT", "DWORD"}},
    {ValueType::S32, "s32", 2, {"DINT"}},
    {ValueType::F32, "f32", 2, {"REAL"}},
    {ValueType::U64, "u64", 4, {"ULINT", "LWORD"}},
    {ValueType::S64, "s64", 4, {"LINT"}},
    {ValueType::F64, "f64", 4, {"LREAL"}},
    {ValueType::String, "string", 0, {"STRING"}},
}};

constexpr const ValueTypeInfo& TypeInfo(ValueType type) {
    return kValueTypes[static_cast<std::size_t>(type)];
}

// The longest string a tag holds: 123 registers, the most one write request carries.
inline constexpr unsigned kLongestString = 246;

struct DataType {
    ValueType type = ValueType::U16;
    std::uint16_t length = 0;  // characters, for a string

    unsigned registers() const {
        return type == ValueType::String ? (length + 1u) / 2 : TypeInfo(type).registers;
    }
    bool isBit() const { return type == ValueType::Bool; }
    // 32 and 64 bits: the only types whose registers can come in another order.
    bool isWide() const { return !isBit() && type != ValueType::String && registers() > 1; }
    bool operator==(const DataType&) const = default;
};

// "f32", "string:8": the name a tag list takes back.
std::string TypeName(DataType type);

// The order of a wide value's bytes in its registers, its bytes named A (the highest) to D
// (or H, for 64 bits): ABCD is high word first, high byte first; CDAB turns the words
// round, BADC the bytes of each word, DCBA both.
enum class ByteOrder : std::uint8_t { ABCD, CDAB, BADC, DCBA };

inline constexpr std::array<std::string_view, 4> kByteOrderNames{"ABCD", "CDAB", "BADC", "DCBA"};

constexpr std::string_view ByteOrderName(ByteOrder order) {
    return kByteOrderNames[static_cast<std::size_t>(order)];
}
constexpr bool SwapsWords(ByteOrder order) {
    return order == ByteOrder::CDAB || order == ByteOrder::DCBA;
}
constexpr bool SwapsBytes(ByteOrder order) {
    return order == ByteOrder::BADC || order == ByteOrder::DCBA;
}

// Any case: "f32", "REAL", "real", "string:8", "STRING[8]", "STRING(8)".
Result<DataType> ParseDataType(std::string_view text);
// Any case: "abcd", "CDAB".
std::optional<ByteOrder> ParseByteOrder(std::string_view text);

// What a tag list's item gives after its address: a type and, for a wide type, an order.
struct TypeChoice {
    DataType type;
    std::optional<ByteOrder> order;
};

// TYPE[:ORDER], as it follows the address: "f32", "REAL:cdab", "string:8".
Result<TypeChoice> ParseTypeSuffix(std::string_view text);

// An item split at its first ':' into its address and what follows it.
struct TypedItem {
    std::string_view address;
    std::optional<std::string_view> suffix;
};
TypedItem SplitTypedItem(std::string_view item);

// Why a type does not fit an address of the kind: a bit type on a word address, or a word
// type on a bit; empty when it fits.
std::string TypeMismatch(std::string_view address, AddressKind kind, DataType type);

// A plain Modbus item, as a device's register map names it: "03:1" (a function code of one
// or two digits and a number) or a reference of five or six digits ("400001"), split from
// the type that may follow it ("03:1" and "f32" of "03:1:f32"). Nothing for another form;
// the numbers are not checked here (ParseModbusItem).
std::optional<TypedItem> SplitPlainItem(std::string_view text);

// Why a type does not fit an entity of the table: a word type on a bit, a bit type on a
// register; empty when it fits.
std::string PlainTypeMismatch(std::string_view address, ModbusTable table, DataType type);

// The type a tag of the kind has when its item names none.
DataType DefaultType(AddressKind kind, DataType wordDefault = {});

// The type an item gives its address, of the kind: the one its suffix names, when that is a
// type that fits the address, or the address's own (DefaultType) when it names none.
Result<TypeChoice> TypeOfItem(const TypedItem& item, AddressKind kind, DataType wordDefault = {});

}  // namespace plcmodbus
