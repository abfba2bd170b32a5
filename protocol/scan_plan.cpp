#include "protocol/scan_plan.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "convert/modbus_address.h"
#include "protocol/limits.h"

namespace plcmodbus::protocol {

namespace {

constexpr std::size_t kMostHosts = 65536;

std::optional<unsigned> Number(std::string_view text, unsigned most) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most)
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> Ipv4(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        const auto dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto octet = Number(text.substr(0, dot), 255);
        if (!octet) return std::nullopt;
        address = address << 8 | *octet;
        text.remove_prefix(std::min(text.size(), dot + 1));
    }
    return address;
}

std::string Ipv4Text(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The scheme and the port taken off the range's text; the range is left.
struct Split {
    TcpTarget base;
    std::string_view range;
};

Result<Split> SplitRange(std::string_view text) {
    Split split;
    const auto scheme = text.find("://");
    if (scheme != std::string_view::npos) {
        const auto parsed = ParseTarget(std::string(text.substr(0, scheme + 3)) + "0.0.0.0", {});
        if (!parsed) return Failure{parsed.error()};
        split.base = std::get<TcpTarget>(*parsed);
        text.remove_prefix(scheme + 3);
    }
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        if (!Number(text.substr(colon + 1), 65535)) return Failure{"not a port in a host range"};
        split.base.port = std::string(text.substr(colon + 1));
        text = text.substr(0, colon);
    }
    split.range = text;
    return split;
}

}  // namespace

Result<std::vector<int>> ParseUnits(std::string_view text) {
    std::vector<bool> chosen(256, false);
    const Failure bad{"'" + std::string(text) +
                      "' is not a list of units 0 to 255 (1-247, 1,5,10-20)"};
    if (text.empty()) return bad;
    for (std::string_view rest = text; !rest.empty();) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        const auto dash = item.find('-');
        const auto first = Number(item.substr(0, dash), 255);
        const auto last =
            dash == std::string_view::npos ? first : Number(item.substr(dash + 1), 255);
        if (!first || !last || *last < *first) return bad;
        for (unsigned unit = *first; unit <= *last; ++unit) chosen[unit] = true;
        if (comma != std::string_view::npos && rest.empty()) return bad;  // a trailing comma
    }
    std::vector<int> units;
    for (int unit = 0; unit < 256; ++unit)
        if (chosen[static_cast<std::size_t>(unit)]) units.push_back(unit);
    return units;
}

bool IsHostRange(std::string_view text) {
    const auto scheme = text.find("://");
    if (scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
    const auto mark = text.find_first_of("-/");
    return mark != std::string_view::npos && Ipv4(text.substr(0, mark)).has_value();
}

Result<std::vector<TcpTarget>> ParseHostRange(std::string_view text) {
    const Failure bad{"'" + std::string(text) +
                      "' is not a host range: FIRST-LAST:PORT or A.B.C.D/N:PORT of IPv4 addresses"};
    const auto split = SplitRange(text);
    if (!split) return Failure{bad.why + " (" + split.error() + ")"};
    const std::string_view range = split->range;
    std::uint32_t first = 0, last = 0;
    if (const auto slash = range.find('/'); slash != std::string_view::npos) {
        const auto address = Ipv4(range.substr(0, slash));
        const auto bits = Number(range.substr(slash + 1), 32);
        if (!address || !bits || *bits < 16) return bad;
        const std::uint32_t mask = *bits == 0 ? 0 : ~std::uint32_t{0} << (32 - *bits);
        first = *address & mask;
        last = first | ~mask;
        if (*bits <= 30) {  // neither the network nor its broadcast
            ++first;
            --last;
        }
    } else {
        const auto dash = range.find('-');
        const auto from = Ipv4(range.substr(0, dash));
        const auto to =
            dash == std::string_view::npos ? std::nullopt : Ipv4(range.substr(dash + 1));
        if (!from || !to || *to < *from) return bad;
        first = *from;
        last = *to;
    }
    if (static_cast<std::size_t>(last - first) + 1 > kMostHosts)
        return Failure{bad.why + " (at most 65536 hosts)"};
    std::vector<TcpTarget> hosts;
    for (std::uint64_t address = first; address <= last; ++address) {
        TcpTarget host = split->base;
        host.host = Ipv4Text(static_cast<std::uint32_t>(address));
        hosts.push_back(std::move(host));
    }
    return hosts;
}

std::vector<PlcArea> PlcAreas() {
    std::vector<PlcArea> areas;
    for (const AddressKindInfo& info : kAddressKinds) {
        unsigned last = kHighestEntityNumber;
        for (const AddressKindInfo& other : kAddressKinds)
            if (other.table == info.table && other.base > info.base)
                last = std::min(last, static_cast<unsigned>(other.base) - 1);
        areas.push_back({info.kind, info.table, static_cast<unsigned>(info.base), last});
    }
    return areas;
}

std::vector<NumberRange> LargestReads(ModbusTable table, NumberRange range) {
    const unsigned most = IsBitTable(table) ? kReadLimits.bits : kReadLimits.registers;
    std::vector<NumberRange> reads;
    for (unsigned first = range.first; first <= range.last; first += most)
        reads.push_back({first, std::min(range.last, first + most - 1)});
    return reads;
}

}  // namespace plcmodbus::protocol
