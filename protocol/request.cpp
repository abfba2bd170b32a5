#include "protocol/request.h"

#include <algorithm>
#include <optional>
#include <string>

#include "convert/modbus_address.h"
#include "protocol/big_endian.h"
#include "protocol/limits.h"
#include "protocol/pdu.h"

namespace plcmodbus::protocol {

namespace {

RequestCheck Refusal(ExceptionCode exception, RequestSummary summary = {}) {
    return {Verdict::Exception, exception, std::move(summary)};
}

RequestCheck Dropped() { return {Verdict::Drop, ExceptionCode::None, {}}; }

}  // namespace

std::string PlcRange(ModbusTable table, unsigned wire, unsigned count) {
    const auto name = [&](unsigned w) -> std::string {
        const auto entity = EntityNumbered(table, w + 1.0);
        const auto plc = entity ? PlcAddressFor(*entity) : std::nullopt;
        return plc ? *plc : "-";
    };
    if (count <= 1) return "(" + name(wire) + ")";
    return "(" + name(wire) + ".." + name(wire + count - 1) + ")";
}

unsigned LowestServedWire(ModbusTable table) {
    unsigned lowest = kHighestEntityNumber;
    for (const AddressKindInfo& info : kAddressKinds) {
        if (info.table == table) lowest = std::min(lowest, static_cast<unsigned>(info.base) - 1);
    }
    return lowest;
}

RequestCheck CheckRequest(std::span<const std::uint8_t> pdu) {
    // Codes 1 to 127 name functions; the others are answers, never requests.
    if (pdu.empty() || pdu[0] == 0 || pdu[0] >= 0x80) return Dropped();
    RequestSummary summary;
    summary.function = pdu[0];
    const auto table = TableReached(summary.function);
    if (!table) return Refusal(ExceptionCode::IllegalFunction, summary);
    summary.table = *table;
    summary.write = summary.function >= 5;

    // Every function served has a fixed length, or one its byte count gives.
    const bool multiple = summary.function == 15 || summary.function == 16;
    if (pdu.size() < (multiple ? 6u : 5u)) return Dropped();
    if (multiple && pdu.size() != 6u + pdu[5]) return Dropped();
    if (!multiple && pdu.size() != 5) return Dropped();

    summary.wire = Get16(pdu, 1);
    const unsigned second = Get16(pdu, 3);
    switch (summary.function) {
        case 1:
        case 2:
        case 3:
        case 4: {
            summary.count = second;
            const unsigned limit = summary.function <= 2 ? kReadLimits.bits : kReadLimits.registers;
            if (summary.count < 1 || summary.count > limit)
                return Refusal(ExceptionCode::IllegalDataValue, summary);
            break;
        }
        case 5:
            summary.count = 1;
            if (second != 0x0000 && second != 0xFF00)
                return Refusal(ExceptionCode::IllegalDataValue, summary);
            summary.values = {static_cast<std::uint16_t>(second ? 1 : 0)};
            break;
        case 6:
            summary.count = 1;
            summary.values = {static_cast<std::uint16_t>(second)};
            break;
        case 15:
            summary.count = second;
            if (summary.count < 1 || summary.count > kWriteLimits.bits ||
                pdu[5] != (summary.count + 7) / 8)
                return Refusal(ExceptionCode::IllegalDataValue, summary);
            for (unsigned i = 0; i < summary.count; ++i)
                summary.values.push_back(
                    static_cast<std::uint16_t>((pdu[6 + i / 8] >> (i % 8)) & 1));
            break;
        default:  // 16
            summary.count = second;
            if (summary.count < 1 || summary.count > kWriteLimits.registers ||
                pdu[5] != 2 * summary.count)
                return Refusal(ExceptionCode::IllegalDataValue, summary);
            for (unsigned i = 0; i < summary.count; ++i)
                summary.values.push_back(static_cast<std::uint16_t>(Get16(pdu, 6 + 2 * i)));
    }
    if (summary.wire < LowestServedWire(summary.table) ||
        summary.wire + summary.count > kHighestEntityNumber)
        return Refusal(ExceptionCode::IllegalDataAddress, summary);
    return {Verdict::Serve, ExceptionCode::None, std::move(summary)};
}

std::string DescribeRequest(const std::string& peer, int unit, const RequestCheck& check) {
    const RequestSummary& s = check.summary;
    std::string line =
        peer + " unit " + std::to_string(unit) + " " + (s.write ? "write " : "read ");
    line += (s.function < 10 ? "0" : "") + std::to_string(s.function);
    if (s.count > 0) {
        line += " " + std::to_string(s.wire + 1);
        if (s.count > 1) line += "-" + std::to_string(s.wire + s.count);
        line += " " + PlcRange(s.table, s.wire, s.count);
    }
    if (s.write && !s.values.empty()) {
        line += " =";
        constexpr std::size_t kShown = 8;
        for (std::size_t i = 0; i < std::min(s.values.size(), kShown); ++i)
            line += " " + std::to_string(s.values[i]);
        if (s.values.size() > kShown) line += " ...";
    }
    if (check.verdict == Verdict::Exception) {
        line += " -> " + ExceptionText(check.exception);
    }
    return line;
}

}  // namespace plcmodbus::protocol
