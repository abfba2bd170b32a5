#include "convert/modbus_address.h"

#include <array>
#include <charconv>
#include <cmath>

#include "convert/text_rules.h"

namespace plcmodbus {

namespace {

// Modicon memory type digit by function code 1 to 4: coils, discrete inputs, holding
// registers, input registers.
constexpr std::array<char, 5> kMemoryTypeDigit{'?', '0', '1', '4', '3'};

using text::TrimBlanks;

// Unsigned decimal digits and nothing else.
template <typename Number>
std::optional<Number> ParseDigits(std::string_view s) {
    Number n{};
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

std::optional<ModbusEntity> Checked(int code, std::optional<unsigned> number) {
    const auto table = TableOfFunction(code);
    if (!table || !number) return std::nullopt;
    return EntityNumbered(*table, *number);
}

}  // namespace

int FunctionCode(ModbusTable table) { return static_cast<int>(table); }

int FunctionCode(AddressKind kind) {
    return kind == AddressKind::NoKind ? 0 : FunctionCode(KindInfo(kind).table);
}

std::optional<ModbusTable> TableOfFunction(int code) {
    if (code < 1 || code > 4) return std::nullopt;
    return static_cast<ModbusTable>(code);
}

std::optional<ModbusTable> TableReached(int function) {
    switch (function) {
        case 5:
        case 15: return ModbusTable::Coils;
        case 6:
        case 16: return ModbusTable::HoldingRegisters;
        default: return TableOfFunction(function);
    }
}

std::optional<ModbusEntity> EntityNumbered(ModbusTable table, double number) {
    if (!(number >= 1 && number <= kHighestEntityNumber) || std::floor(number) != number)
        return std::nullopt;
    return ModbusEntity{table, static_cast<std::uint16_t>(number - 1)};
}

std::optional<ModbusEntity> EntityOf(const ConversionResult& result) {
    if (!result.value || result.kind == AddressKind::NoKind) return std::nullopt;
    return EntityNumbered(KindInfo(result.kind).table, *result.value);
}

std::string ModiconReference(ModbusEntity entity) {
    std::string digits = std::to_string(entity.number());
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return kMemoryTypeDigit[static_cast<std::size_t>(FunctionCode(entity.table))] + digits;
}

std::optional<ModbusEntity> ParseModbusItem(std::string_view item) {
    item = TrimBlanks(item);
    if (const auto colon = item.find(':'); colon != std::string_view::npos) {
        const std::string_view code = TrimBlanks(item.substr(0, colon));
        if (code.size() > 2) return std::nullopt;
        const auto c = ParseDigits<int>(code);
        return Checked(c.value_or(0), ParseDigits<unsigned>(TrimBlanks(item.substr(colon + 1))));
    }
    if (item.size() != 5 && item.size() != 6) return std::nullopt;
    const auto number = ParseDigits<unsigned>(item.substr(1));
    for (int code = 1; code <= 4; ++code) {
        if (item.front() == kMemoryTypeDigit[static_cast<std::size_t>(code)])
            return Checked(code, number);
    }
    return std::nullopt;
}

std::optional<std::string> PlcAddressFor(ModbusEntity entity) {
    // The areas of a table follow one another in base order.
    const unsigned number = entity.number();
    const AddressKindInfo* best = nullptr;
    for (const AddressKindInfo& info : kAddressKinds) {
        if (info.table != entity.table || static_cast<unsigned>(info.base) > number) continue;
        if (!best || info.base > best->base) best = &info;
    }
    if (!best) return std::nullopt;
    return AddressAt(best->kind, number);
}

std::string AddressAt(AddressKind kind, double number) {
    const AddressKindInfo& info = KindInfo(kind);
    const auto offset = static_cast<std::uint64_t>(number - info.base);
    if (info.width == AccessWidth::Bit)
        return std::string(info.prefix) + std::to_string(offset / 8) + "." +
               std::to_string(offset % 8);
    return std::string(info.prefix) + std::to_string(2 * offset);
}

}  // namespace plcmodbus
