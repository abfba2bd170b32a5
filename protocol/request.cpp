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

// Whether `count` entities from `wire` on lie where the PLC has holding registers.
bool InHoldingRegisters(unsigned wire, unsigned count) {
    return wire >= LowestServedWire(ModbusTable::HoldingRegisters) &&
           wire + count <= kHighestEntityNumber;
}

// Mask write (22) and read/write multiple registers (23): writes to holding registers whose
// summary is the write; 23's read is checked as a read of its own.
RequestCheck CheckRegisterUpdate(std::span<const std::uint8_t> pdu, RequestSummary summary) {
    summary.table = ModbusTable::HoldingRegisters;
    summary.write = true;
    if (summary.function == 22) {
        if (pdu.size() != 7) return Dropped();
        summary.wire = Get16(pdu, 1);
        summary.count = 1;
        if (!InHoldingRegisters(summary.wire, 1))
            return Refusal(ExceptionCode::IllegalDataAddress, summary);
        return {Verdict::Serve, ExceptionCode::None, std::move(summary)};
    }
    if (pdu.size() < 10 || pdu.size() != 10u + pdu[9]) return Dropped();
    const unsigned readWire = Get16(pdu, 1), readCount = Get16(pdu, 3);
    summary.wire = Get16(pdu, 5);
    summary.count = Get16(pdu, 7);
    for (unsigned i = 0; i < summary.count && 10 + 2 * i + 1 < pdu.size(); ++i)
        summary.values.push_back(static_cast<std::uint16_t>(Get16(pdu, 10 + 2 * i)));
    if (readCount < 1 || readCount > kReadLimits.registers || summary.count < 1 ||
        summary.count > kReadWriteLimit || pdu[9] != 2 * summary.count)
        return Refusal(ExceptionCode::IllegalDataValue, summary);
    if (!InHoldingRegisters(readWire, readCount) ||
        !InHoldingRegisters(summary.wire, summary.count))
        return Refusal(ExceptionCode::IllegalDataAddress, summary);
    return {Verdict::Serve, ExceptionCode::None, std::move(summary)};
}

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
    if (summary.function == 22 || summary.function == 23) return CheckRegisterUpdate(pdu, summary);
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
