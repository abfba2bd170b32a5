#include "convert/canonical_address.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "convert/text_rules.h"

namespace plcmodbus {

namespace {

using text::DigitRun;

}  // namespace

std::string_view TableName(ModbusTable table) {
    switch (table) {
        case ModbusTable::Coils: return "coil";
        case ModbusTable::DiscreteInputs: return "discrete input";
        case ModbusTable::HoldingRegisters: return "holding register";
        case ModbusTable::InputRegisters: return "input register";
    }
    return {};
}

namespace {

std::string_view AreaName(AddressArea area) {
    switch (area) {
        case AddressArea::Input: return "input";
        case AddressArea::Output: return "output";
        case AddressArea::Memory: return "memory";
    }
    return {};
}

bool AllDigits(std::string_view s) { return !s.empty() && DigitRun(s) == s.size(); }

CanonicalCheck Refused(CanonicalProblem reason, std::string problem,
                       std::optional<std::string> meant = std::nullopt) {
    return {std::nullopt, reason, std::move(problem), std::move(meant)};
}

// The canonical address that the conversion of `text` reaches, for "did you mean".
std::optional<std::string> ReachedBy(const ConversionResult& result) {
    const auto entity = EntityOf(result);
    return entity ? PlcAddressFor(*entity) : std::nullopt;
}

// What is wrong with the location of a text that is not canonical, in the user's terms.
std::string LocationProblem(AccessWidth width, std::string_view location) {
    if (location.empty()) return "the address has no location after its prefix";
    if (location.find_first_of(" \t") != std::string_view::npos)
        return "blanks are not part of an address";
    if (location.find_first_of("+-") != std::string_view::npos) return "an address has no sign";
    if (width == AccessWidth::Word) {
        if (location.find('.') != std::string_view::npos) return "a word offset has no fraction";
        return "a word offset is digits only";
    }
    const auto dot = location.find('.');
    if (dot == std::string_view::npos) return "a bit address needs '.' and a bit number";
    if (location.find('.', dot + 1) != std::string_view::npos) return "a bit address has one '.'";
    return "a bit address is a byte, '.', and a bit from 0 to 7";
}

}  // namespace

namespace {

// Each kind's area, from the address table once, at compile time: it ends below the next
// area of its table, or at the highest number.
constexpr auto kAreas = [] {
    std::array<std::pair<unsigned, unsigned>, kAddressKinds.size()> areas{};
    for (std::size_t k = 0; k < kAddressKinds.size(); ++k) {
        const AddressKindInfo& info = kAddressKinds[k];
        unsigned last = kHighestEntityNumber;
        for (const AddressKindInfo& other : kAddressKinds) {
            if (other.table == info.table && other.base > info.base)
                last = std::min(last, static_cast<unsigned>(other.base) - 1);
        }
        areas[k] = {static_cast<unsigned>(info.base), last};
    }
    return areas;
}();

}  // namespace

std::pair<unsigned, unsigned> AreaNumbers(AddressKind kind) {
    (void)KindInfo(kind);  // refuses NoKind as every lookup by kind does
    return kAreas[static_cast<std::size_t>(kind) - 1];
}

CanonicalCheck CheckCanonical(std::string_view text) {
    const ConversionResult converted = ConvertAddress(text);
    if (converted.kind == AddressKind::NoKind)
        return Refused(CanonicalProblem::NotAnAddress, "not a PLC address");
    const AddressKindInfo& info = KindInfo(converted.kind);
    const std::string_view location = text.substr(info.prefix.size());
    const std::string name(text);

    bool canonical = false;
    if (info.width == AccessWidth::Word) {
        canonical = AllDigits(location);
    } else if (const auto dot = location.find('.'); dot != std::string_view::npos) {
        const std::string_view byte = location.substr(0, dot), bit = location.substr(dot + 1);
        canonical = AllDigits(byte) && bit.size() == 1 && bit[0] >= '0' && bit[0] <= '7';
        const std::string_view significant =
            bit.substr(std::min(bit.find_first_not_of('0'), bit.size()));
        if (AllDigits(byte) && AllDigits(bit) && (significant.size() > 1 || significant > "7")) {
            const auto reached = ReachedBy(converted);
            std::string problem = "bit " + std::string(significant) + " is past 7";
            if (reached)
                problem +=
                    (significant == "8" ? "; the next bit is " : "; it computes ") + *reached;
            return Refused(CanonicalProblem::Form, problem, reached);
        }
    }
    if (!canonical) {
        const auto meant = ReachedBy(converted);
        return Refused(CanonicalProblem::Form,
                       LocationProblem(info.width, location) +
                           (meant ? "; " + name + " computes the entity of " + *meant : ""),
                       meant);
    }
    if (!converted.value)
        return Refused(CanonicalProblem::NotAnAddress, "the address does not convert");

    const double number = *converted.value;
    const std::string shown = converted.resultText;
    if (std::floor(number) != number) {
        // An odd word offset: the word straddles two registers.
        return Refused(CanonicalProblem::HalfRegister,
                       name + " is " + std::string(TableName(info.table)) + " " + shown +
                           ", half of two registers; a word lies at an even offset");
    }
    const auto entity = EntityNumbered(info.table, number);
    if (!entity) {
        return Refused(CanonicalProblem::Unreachable,
                       name + " is number " + shown + ", which no Modbus request reaches (1 to " +
                           std::to_string(kHighestEntityNumber) + ")");
    }
    const auto [first, last] = AreaNumbers(converted.kind);
    if (entity->number() < first || entity->number() > last) {
        const auto there = PlcAddressFor(*entity);
        return Refused(CanonicalProblem::OutsideArea,
                       name + " is " + std::string(TableName(info.table)) + " " + shown +
                           ", past the " + std::string(AreaName(info.area)) + " area" +
                           (there ? ", where " + *there + " lives" : std::string()),
                       std::nullopt);
    }
    return {CanonicalAddress{converted.kind, *entity}, CanonicalProblem::None, {}, std::nullopt};
}

std::optional<std::string> PastItsArea(AddressKind kind, double number, const DataType& type) {
    const unsigned areaLast = AreaNumbers(kind).second;
    const double last = number + type.registers() - 1;
    if (last <= areaLast) return std::nullopt;
    const ModbusTable table = KindInfo(kind).table;
    const auto past = EntityNumbered(table, areaLast + 1.0);
    const auto there = past ? PlcAddressFor(*past) : std::nullopt;
    return "a " + TypeName(type) + " takes " + std::string(TableName(table)) + "s " +
           FormatAddressNumber(number) + " to " + FormatAddressNumber(last) +
           ", past the end of its area at " + std::to_string(areaLast) +
           (there ? ", where " + *there + " lives" : std::string());
}

}  // namespace plcmodbus
