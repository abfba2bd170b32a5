#include <string>
#include <vector>

#include "export/formats.h"
#include "protocol/plan.h"
#include "report/record_writer.h"

namespace plcmodbus::exporting {

namespace {

std::string_view ReadKind(ModbusTable table) {
    switch (table) {
        case ModbusTable::Coils: return "Coil";
        case ModbusTable::DiscreteInputs: return "Input";
        case ModbusTable::HoldingRegisters: return "HoldingRegister";
        case ModbusTable::InputRegisters: return "InputRegister";
    }
    return "";
}

// The places a scaled whole value is rounded to; -1 for a float, which is scaled as it is.
int Places(const protocol::Tag& tag) {
    const ValueType type = tag.type.type;
    if (type == ValueType::F32 || type == ValueType::F64) return -1;
    return EngineeringDecimals(tag.engineering);
}

// The function node's code: the values of the tags one read answers, from their place in
// its answer, in their own order, one message each.
constexpr std::string_view kSplitCode = R"(const r = msg.payload;
// The registers of a value as its bytes in ABCD order (high word first, high byte first).
function bytes(at, n, order) {
    const b = Buffer.alloc(2 * n);
    for (let i = 0; i < n; i++) {
        let w = r[at + (order === "CDAB" || order === "DCBA" ? n - 1 - i : i)];
        if (order === "BADC" || order === "DCBA") w = ((w & 0xff) << 8) | (w >> 8);
        b.writeUInt16BE(w, 2 * i);
    }
    return b;
}
// A 64-bit integer as a number while a number holds it exactly, else as its digits.
function whole(v) { return Number.isSafeInteger(Number(v)) ? Number(v) : v.toString(); }
const out = [];
for (const [name, address, at, type, n, order, scale, offset, places, unit] of tags) {
    let v;
    if (type === "bool") {
        v = Boolean(r[at]);
    } else {
        const b = bytes(at, n, order);
        switch (type) {
            case "s16": v = b.readInt16BE(0); break;
            case "hex": v = "0x" + b.readUInt16BE(0).toString(16).toUpperCase().padStart(4, "0"); break;
            case "u32": v = b.readUInt32BE(0); break;
            case "s32": v = b.readInt32BE(0); break;
            case "f32": v = b.readFloatBE(0); break;
            case "u64": v = whole(b.readBigUInt64BE(0)); break;
            case "s64": v = whole(b.readBigInt64BE(0)); break;
            case "f64": v = b.readDoubleBE(0); break;
            case "string": { const end = b.indexOf(0); v = b.subarray(0, end < 0 ? b.length : end).toString("latin1"); break; }
            default: v = b.readUInt16BE(0);
        }
    }
    // In engineering units: raw × scale + offset, a whole raw value to the scale's places.
    if (typeof v === "number" && (scale !== 1 || offset !== 0)) {
        v = v * scale + offset;
        if (places >= 0) v = Number(v.toFixed(places));
    }
    const m = { topic: name, payload: v, address: address };
    if (unit) m.unit = unit;
    out.push(m);
}
return [out];
)";

}  // namespace

void WriteNodeRedFlow(std::span<const ExportedTag> tags, const ExportSettings& settings,
                      std::ostream& out) {
    std::vector<protocol::Tag> plain;
    for (const ExportedTag& t : tags) plain.push_back(t.tag);
    const std::vector<protocol::ReadRequest> plan = protocol::PlanReads(plain, settings.maxGap);

    // Ids fixed by their place, so that the same list gives the same flow.
    const auto id = [](int n) {
        char text[17];
        std::snprintf(text, sizeof text, "0d2e%012x", n);
        return report::JsonString(text);
    };
    const std::string tab = id(0), client = id(1);
    // The client node has fields for both kinds of line; the unused kind's keep their defaults.
    const auto* serial = std::get_if<protocol::SerialTarget>(&settings.target);
    const auto* tcpTarget = std::get_if<protocol::TcpTarget>(&settings.target);
    const protocol::SerialTarget line = serial ? *serial : protocol::SerialTarget{};
    const protocol::TcpTarget tcp = tcpTarget ? *tcpTarget : protocol::TcpTarget{"127.0.0.1"};
    std::string json = "[\n{\"id\":" + tab +
                       ",\"type\":\"tab\",\"label\":" + report::JsonString(settings.name) +
                       ",\"disabled\":false,\"info\":\"\"},\n";
    json += "{\"id\":" + client +
            ",\"type\":\"modbus-client\",\"name\":" + report::JsonString(settings.name) +
            ",\"clienttype\":\"" + (serial ? "simpleser" : "tcp") +
            "\",\"bufferCommands\":true,\"stateLogEnabled\":false,\"queueLogEnabled\":false,"
            "\"failureLogEnabled\":true,\"tcpHost\":" +
            report::JsonString(tcp.host) + ",\"tcpPort\":" + report::JsonString(tcp.port) +
            ",\"tcpType\":\"" +
            (tcp.framing == protocol::FrameFormat::Rtu ? "TPC-RTU-BUFFERED" : "DEFAULT") +
            "\",\"serialPort\":" + report::JsonString(line.device) + ",\"serialType\":\"" +
            (line.framing == protocol::FrameFormat::Ascii ? "ASCII" : "RTU-BUFFERD") +
            "\",\"serialBaudrate\":" + report::JsonString(std::to_string(line.baud)) +
            ",\"serialDatabits\":" + report::JsonString(std::to_string(line.dataBits)) +
            ",\"serialStopbits\":" + report::JsonString(std::to_string(line.stopBits)) +
            ",\"serialParity\":\"" +
            (line.parity == 'N'   ? "none"
             : line.parity == 'O' ? "odd"
                                  : "even") +
            "\",\"serialConnectionDelay\":\"100\",\"serialAsciiResponseStartDelimiter\":\"0x3A\","
            "\"unit_id\":" +
            std::to_string(settings.unit) +
            ",\"commandDelay\":\"1\",\"clientTimeout\":\"1000\",\"reconnectOnTimeout\":true,"
            "\"reconnectTimeout\":\"2000\",\"parallelUnitIdsAllowed\":true}";
    for (std::size_t r = 0; r < plan.size(); ++r) {
        const protocol::ReadRequest& request = plan[r];
        const int n = static_cast<int>(r);
        const std::string read = id(2 + 2 * n), split = id(3 + 2 * n);
        const std::string y = std::to_string(60 + 60 * n);
        const std::string range = std::string(TableWord(request.table)) + " " +
                                  std::to_string(request.wire) + "+" +
                                  std::to_string(request.count);
        json += ",\n{\"id\":" + read + ",\"type\":\"modbus-read\",\"z\":" + tab +
                ",\"name\":" + report::JsonString(range) +
                ",\"topic\":\"\",\"showStatusActivities\":false,"
                "\"logIOActivities\":false,\"showErrors\":true,\"unitid\":\"" +
                std::to_string(settings.unit) + "\",\"dataType\":\"" +
                std::string(ReadKind(request.table)) + "\",\"adr\":\"" +
                std::to_string(request.wire) + "\",\"quantity\":\"" +
                std::to_string(request.count) + "\",\"rate\":\"" +
                std::to_string(settings.intervalMs) +
                "\",\"rateUnit\":\"ms\",\"delayOnStart\":false,\"startDelayTime\":\"\","
                "\"server\":" +
                client +
                ",\"useIOFile\":false,\"ioFile\":\"\","
                "\"useIOForPayload\":false,\"emptyMsgOnFail\":false,\"x\":160,\"y\":" +
                y + ",\"wires\":[[" + split + "],[]]}";
        // The tags this read answers: name, address, place in the answer, type, registers,
        // order, scale, offset, places to round a whole raw value to (-1: none), unit.
        std::string table = "const tags = [\n";
        for (const std::size_t index : request.tags) {
            const ExportedTag& t = tags[index];
            table +=
                "    [" + report::JsonString(t.name) + ", " + report::JsonString(t.address) + ", " +
                std::to_string(t.wire() - request.wire) + ", \"" +
                std::string(TypeInfo(t.tag.type.type).name) + "\", " +
                std::to_string(t.tag.width()) + ", \"" +
                std::string(ByteOrderName(t.tag.type.isWide() ? t.tag.order : ByteOrder::ABCD)) +
                "\", " + NumberText(t.tag.engineering.scale) + ", " +
                NumberText(t.tag.engineering.offset) + ", " + std::to_string(Places(t.tag)) + ", " +
                report::JsonString(t.tag.engineering.unit) + "],\n";
        }
        table += "];\n";
        json += ",\n{\"id\":" + split + ",\"type\":\"function\",\"z\":" + tab +
                ",\"name\":" + report::JsonString("tags of " + range) +
                ",\"func\":" + report::JsonString(table + std::string(kSplitCode)) +
                ",\"outputs\":1,\"timeout\":0,\"noerr\":0,\"initialize\":\"\",\"finalize\":\"\","
                "\"libs\":[],\"x\":420,\"y\":" +
                y + ",\"wires\":[[]]}";
    }
    json += "\n]\n";
    out << json;
}

}  // namespace plcmodbus::exporting
