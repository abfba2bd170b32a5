// The six kinds of directly represented PLC variable that the tool understands,
// and the one rule by which a text is recognised as one of them.
#pragma once

#include <array>
#include <string_view>

namespace plcmodbus {

enum class AddressArea { Input, Output, Memory };
enum class AccessWidth { Word, Bit };

// The four Modbus data tables. Each value is the function code that reads the table.
enum class ModbusTable { Coils = 1, DiscreteInputs = 2, HoldingRegisters = 3, InputRegisters = 4 };

// Coils and discrete inputs hold bits, the two register tables words.
constexpr bool IsBitTable(ModbusTable table) {
    return table == ModbusTable::Coils || table == ModbusTable::DiscreteInputs;
}

enum class AddressKind {
    NoKind = 0,
    InputWord,
    InputBit,
    OutputWord,
    OutputBit,
    MemoryWord,
    MemoryBit
};

struct AddressKindInfo {
    AddressKind kind;
    std::string_view prefix;  // three characters, upper case
    AddressArea area;
    AccessWidth width;
    std::string_view functionCaption;  // starts with the two-digit Modbus function code
    ModbusTable table;                 // the table the caption's function reads
    int base;                          // added to every computed address of this kind
    std::string_view hint;             // names the area while the user types
};

// Rows in the order of the AddressKind values 1 to 6. Every caption, base and hint of
// the program lives here.
inline constexpr std::array<AddressKindInfo, 6> kAddressKinds{{
    {AddressKind::InputWord, "%IW", AddressArea::Input, AccessWidth::Word, "04: INPUT REGISTER",
     ModbusTable::InputRegisters, 1, "PLC Input Variable"},
    {AddressKind::InputBit, "%IX", AddressArea::Input, AccessWidth::Bit, "02: INPUT STATUS",
     ModbusTable::DiscreteInputs, 1, "PLC Input Variable"},
    {AddressKind::OutputWord, "%QW", AddressArea::Output, AccessWidth::Word, "03: HOLDING REGISTER",
     ModbusTable::HoldingRegisters, 2049, "PLC Output Variable"},
    {AddressKind::OutputBit, "%QX", AddressArea::Output, AccessWidth::Bit, "01: COIL STATUS",
     ModbusTable::Coils, 2049, "PLC Output Variable"},
    {AddressKind::MemoryWord, "%MW", AddressArea::Memory, AccessWidth::Word, "03: HOLDING REGISTER",
     ModbusTable::HoldingRegisters, 16385, "PLC Memory Variable"},
    {AddressKind::MemoryBit, "%MX", AddressArea::Memory, AccessWidth::Bit, "01: COIL STATUS",
     ModbusTable::Coils, 16385, "PLC Memory Variable"},
}};

// The kind named by the first three characters of a UTF-8 text, compared with the
// prefixes after ASCII upper-casing; NoKind when none matches. Nothing is trimmed.
AddressKind ClassifyAddress(std::string_view text);

// The table row of a kind. Throws std::out_of_range for NoKind or a value that
// names no kind.
const AddressKindInfo& KindInfo(AddressKind kind);

// The identifier of a kind as it is written in the code ("OutputWord"); empty for NoKind.
std::string_view KindName(AddressKind kind);

}  // namespace plcmodbus
