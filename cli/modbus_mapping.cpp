#include "modbus_mapping.h"

#include <array>
#include <charconv>
#include <cmath>

namespace plcmodbus::cli {

namespace {

// Modicon memory type digit by function code 1 to 4: coils, discrete inputs, holding
// registers, input registers.
constexpr std::array<char, 5> kMemoryTypeDigit{'?', '0', '1', '4', '3'};

template <typename Number>
std::optional<Number> ParseDigits(std::string_view s) {
    Number n{};
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

std::optional<ModbusAddress> Checked(int code, std::optional<unsigned> number) {
    if (code < 1 || code > 4 || !number || *number < 1 || *number > kHighestEntityNumber) {
        return std::nullopt;
    }
    return ModbusAddress{code, *number};
}

}  // namespace

int FunctionCode(AddressKind kind) {
    if (kind == AddressKind::NoKind) return 0;
    const std::string_view caption = KindInfo(kind).functionCaption;
    int code = 0;
    std::from_chars(caption.data(), caption.data() + 2, code);
    return code;
}

std::string_view KindName(AddressKind kind) {
    switch (kind) {
        case AddressKind::InputWord: return "InputWord";
        case AddressKind::InputBit: return "InputBit";
        case AddressKind::OutputWord: return "OutputWord";
        case AddressKind::OutputBit: return "OutputBit";
        case AddressKind::MemoryWord: return "MemoryWord";
        case AddressKind::MemoryBit: return "MemoryBit";
        case AddressKind::NoKind: break;
    }
    return {};
}

std::optional<ModbusAddress> EntityAddress(const ConversionResult& result) {
    if (!result.value) return std::nullopt;
    const double v = *result.value;
    if (v < 1 || v > kHighestEntityNumber || std::floor(v) != v) return std::nullopt;
    return Checked(FunctionCode(result.kind), static_cast<unsigned>(v));
}

std::string ModiconReference(ModbusAddress address) {
    std::string digits = std::to_string(address.number);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return kMemoryTypeDigit[static_cast<std::size_t>(address.code)] + digits;
}

std::optional<ModbusAddress> ParseModbusItem(std::string_view item) {
    if (const auto colon = item.find(':'); colon != std::string_view::npos) {
        const std::string_view code = item.substr(0, colon);
        if (code.size() > 2) return std::nullopt;
        const auto c = ParseDigits<int>(code);
        return Checked(c.value_or(0), ParseDigits<unsigned>(item.substr(colon + 1)));
    }
    if (item.size() != 5 && item.size() != 6) return std::nullopt;
    const auto number = ParseDigits<unsigned>(item.substr(1));
    for (int code = 1; code <= 4; ++code) {
        if (item.front() == kMemoryTypeDigit[static_cast<std::size_t>(code)])
            return Checked(code, number);
    }
    return std::nullopt;
}

std::optional<std::string> PlcAddressFor(ModbusAddress address) {
    // The kind of this function whose base is the highest not above the number: the
    // areas of a function follow one another in base order.
    const AddressKindInfo* best = nullptr;
    for (const AddressKindInfo& info : kAddressKinds) {
        if (FunctionCode(info.kind) != address.code ||
            static_cast<unsigned>(info.base) > address.number)
            continue;
        if (!best || info.base > best->base) best = &info;
    }
    if (!best) return std::nullopt;

    const unsigned offset = address.number - static_cast<unsigned>(best->base);
    std::string plc(best->prefix);
    if (best->width == AccessWidth::Word) {
        plc += std::to_string(offset * 2);
    } else {
        plc += std::to_string(offset / 8) + '.' + std::to_string(offset % 8);
    }
    return plc;
}

}  // namespace plcmodbus::cli
