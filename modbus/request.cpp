#include "modbus/request.h"

#include <algorithm>

#include "convert/modbus_address.h"

namespace plcmodbus::modbus {

namespace {

constexpr std::size_t kLongestPdu = 253;

unsigned Get16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<unsigned>(bytes[at]) << 8 | bytes[at + 1];
}

RequestCheck Answer(int exception, RequestSummary summary = {}) {
    return {Verdict::Exception, exception, std::move(summary)};
}

RequestCheck Dropped() { return {Verdict::Drop, 0, {}}; }

}  // namespace

Frame NextTcpFrame(std::span<const std::uint8_t> stream) {
    if (stream.size() < kMbapHeaderLength) return {FrameStatus::Incomplete};
    if (Get16(stream, 2) != 0) return {FrameStatus::Broken};
    // The length counts the unit id and the PDU: at least a function code.
    const std::size_t length = Get16(stream, 4);
    if (length < 2 || length > 1 + kLongestPdu) return {FrameStatus::Broken};
    const std::size_t total = 6 + length;
    if (stream.size() < total) return {FrameStatus::Incomplete};
    return {FrameStatus::Complete, total};
}

unsigned LowestServedWire(ModbusTable table) {
    unsigned lowest = kHighestEntityNumber;
    for (const AddressKindInfo& info : kAddressKinds) {
        if (info.table == table) lowest = std::min(lowest, static_cast<unsigned>(info.base) - 1);
    }
    return lowest;
}

RequestCheck CheckRequest(std::span<const std::uint8_t> pdu) {
    if (pdu.empty()) return Dropped();
    RequestSummary summary;
    summary.function = pdu[0];
    const auto table = [&]() -> std::optional<ModbusTable> {
        switch (summary.function) {
            case 1:
            case 5:
            case 15: return ModbusTable::Coils;
            case 2: return ModbusTable::DiscreteInputs;
            case 3:
            case 6:
            case 16: return ModbusTable::HoldingRegisters;
            case 4: return ModbusTable::InputRegisters;
            default: return std::nullopt;
        }
    }();
    if (!table) return Answer(1, summary);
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
            const unsigned limit = summary.function <= 2 ? 2000 : 125;
            if (summary.count < 1 || summary.count > limit) return Answer(3, summary);
            break;
        }
        case 5:
            summary.count = 1;
            if (second != 0x0000 && second != 0xFF00) return Answer(3, summary);
            summary.values = {static_cast<std::uint16_t>(second ? 1 : 0)};
            break;
        case 6:
            summary.count = 1;
            summary.values = {static_cast<std::uint16_t>(second)};
            break;
        case 15:
            summary.count = second;
            if (summary.count < 1 || summary.count > 1968 || pdu[5] != (summary.count + 7) / 8)
                return Answer(3, summary);
            for (unsigned i = 0; i < summary.count; ++i)
                summary.values.push_back(
                    static_cast<std::uint16_t>((pdu[6 + i / 8] >> (i % 8)) & 1));
            break;
        default:  // 16
            summary.count = second;
            if (summary.count < 1 || summary.count > 123 || pdu[5] != 2 * summary.count)
                return Answer(3, summary);
            for (unsigned i = 0; i < summary.count; ++i)
                summary.values.push_back(static_cast<std::uint16_t>(Get16(pdu, 6 + 2 * i)));
    }
    if (summary.wire < LowestServedWire(summary.table) ||
        summary.wire + summary.count > kHighestEntityNumber)
        return Answer(2, summary);
    return {Verdict::Serve, 0, std::move(summary)};
}

}  // namespace plcmodbus::modbus
