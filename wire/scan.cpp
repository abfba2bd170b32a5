#include "wire/scan.h"

#include <algorithm>
#include <chrono>

#include "protocol/identification.h"
#include "protocol/pdu.h"
#include "protocol/scan_plan.h"
#include "wire/identification.h"

namespace plcmodbus::wire {

namespace {

bool IsGatewayException(protocol::ExceptionCode code) {
    return code == protocol::ExceptionCode::GatewayPathUnavailable ||
           code == protocol::ExceptionCode::GatewayTargetFailed;
}

// A device's own answer: a well-formed one, or an exception. A malformed answer (one from
// another unit, a late one) tells nothing about this unit.
bool AnsweredItself(const Transaction& t) {
    return t.answered() && (t.error.empty() || t.exception != protocol::ExceptionCode::None);
}

protocol::ReadRequest Read(ModbusTable table, protocol::NumberRange range) {
    return {table,
            static_cast<std::uint16_t>(range.first - 1),
            static_cast<std::uint16_t>(range.last - range.first + 1),
            {}};
}

// Reads `range`, in halves where it is refused with exception 2; false when the device
// stopped answering or refuses the table.
bool ReadRange(Requester& link, ModbusTable table, protocol::NumberRange range,
               std::vector<EntityFound>& found) {
    const Transaction t = link.transact(protocol::ReadPdu(link.unit(), Read(table, range)));
    if (!AnsweredItself(t)) return false;
    if (t.error.empty()) {
        for (std::size_t i = 0; i < t.entities.size(); ++i)
            found.push_back(
                {{table, static_cast<std::uint16_t>(range.first - 1 + i)}, t.entities[i]});
        return true;
    }
    if (t.exception != protocol::ExceptionCode::IllegalDataAddress) return false;
    if (range.first == range.last) return true;  // this one is not there
    const unsigned middle = range.first + (range.last - range.first) / 2;
    return ReadRange(link, table, {range.first, middle}, found) &&
           ReadRange(link, table, {middle + 1, range.last}, found);
}

}  // namespace

UnitFound ProbeUnit(Requester& link) {
    UnitFound unit;
    unit.unit = link.unit();
    const auto started = std::chrono::steady_clock::now();
    const Transaction probe = link.transact(protocol::IdentificationPdu(unit.unit, 1, 0));
    unit.rttMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    unit.outcome = probe.outcome;
    if (!AnsweredItself(probe) || IsGatewayException(probe.exception)) {
        unit.why = probe.error;
        return unit;
    }
    unit.present = true;

    // Who it is: the basic objects, or what report server id tells.
    const IdentificationRead identity =
        ReadIdentification(link, protocol::IdentificationLevel::Basic);
    if (identity.repeated) unit.warning = "read device identification (43/14): " + identity.problem;
    for (const protocol::DeviceObject& object : identity.objects) {
        const std::string text = protocol::ObjectText(object.value);
        if (object.id == 0) unit.vendor = text;
        if (object.id == 1) unit.product = text;
        if (object.id == 2) unit.revision = text;
    }
    if (identity.objects.empty()) {
        const ServerIdRead id = ReadServerId(link);
        if (id.id && !id.id->data.empty()) unit.product = protocol::ObjectText(id.id->data);
        // Without data, a longer id is its text.
        const auto text =
            id.id && id.id->data.empty() ? protocol::LongServerIdText(*id.id) : std::nullopt;
        if (text) unit.product = *text;
    }

    // Which areas answer at their first entity.
    for (const protocol::PlcArea& area : protocol::PlcAreas()) {
        const Transaction t =
            link.transact(protocol::ReadPdu(unit.unit, Read(area.table, {area.first, area.first})));
        if (AnsweredItself(t) && t.error.empty()) unit.areas.push_back(area.kind);
    }
    return unit;
}

std::vector<EntityFound> FindEntities(Requester& link, const std::vector<AddressKind>& areas) {
    const auto served = [&](AddressKind kind) {
        return std::find(areas.begin(), areas.end(), kind) != areas.end();
    };
    std::vector<EntityFound> found;
    for (const protocol::PlcArea& area : protocol::PlcAreas()) {
        if (!served(area.kind)) continue;
        // Bits and words of one area are the same PLC memory: the words stand for both,
        // so that the list holds each byte once.
        const AddressKindInfo& info = KindInfo(area.kind);
        if (info.width == AccessWidth::Bit) {
            const bool words = std::any_of(areas.begin(), areas.end(), [&](AddressKind kind) {
                return KindInfo(kind).area == info.area &&
                       KindInfo(kind).width == AccessWidth::Word;
            });
            if (words) continue;
        }
        for (const protocol::NumberRange read :
             protocol::LargestReads(area.table, {area.first, area.last})) {
            if (!ReadRange(link, area.table, read, found))
                break;  // refused, or gone: the next area
        }
    }
    return found;
}

std::vector<EntityFound> FindPlainEntities(Requester& link, unsigned upTo) {
    std::vector<EntityFound> found;
    for (const ModbusTable table : {ModbusTable::Coils, ModbusTable::DiscreteInputs,
                                    ModbusTable::HoldingRegisters, ModbusTable::InputRegisters})
        for (const protocol::NumberRange read : protocol::LargestReads(table, {1, upTo}))
            if (!ReadRange(link, table, read, found)) break;
    return found;
}

}  // namespace plcmodbus::wire
