#include <string>

#include "export/formats.h"
#include "report/record_writer.h"

namespace plcmodbus::exporting {

namespace {

std::string_view DataTypeWord(ValueType type) {
    switch (type) {
        case ValueType::S16: return "int16";
        case ValueType::S32: return "int32";
        case ValueType::S64: return "int64";
        case ValueType::U32: return "uint32";
        case ValueType::U64: return "uint64";
        case ValueType::F32: return "float32";
        case ValueType::F64: return "float64";
        case ValueType::String: return "string";
        default: return "uint16";  // u16, hex
    }
}

// Its swap: the words turned round is `word`, the bytes of each `byte`.
std::string_view Swap(const protocol::Tag& tag) {
    if (!tag.type.isWide()) return "none";
    switch (tag.order) {
        case ByteOrder::ABCD: return "none";
        case ByteOrder::CDAB: return "word";
        case ByteOrder::BADC: return "byte";
        case ByteOrder::DCBA: return "word_byte";
    }
    return "none";
}

}  // namespace

void WriteHomeAssistant(std::span<const ExportedTag> tags, const ExportSettings& settings,
                        std::ostream& out) {
    std::string yaml = "modbus:\n  - name: " + report::JsonString(settings.name) + "\n";
    if (const auto* line = std::get_if<protocol::SerialTarget>(&settings.target)) {
        const bool ascii = line->framing == protocol::FrameFormat::Ascii;
        yaml += std::string("    type: serial\n    method: ") + (ascii ? "ascii" : "rtu") +
                "\n    port: " + report::JsonString(line->device) +
                "\n    baudrate: " + std::to_string(line->baud) +
                "\n    bytesize: " + std::to_string(line->dataBits) +
                "\n    parity: " + line->parity +
                "\n    stopbits: " + std::to_string(line->stopBits) + "\n";
    } else {
        const auto& tcp = std::get<protocol::TcpTarget>(settings.target);
        const bool rtu = tcp.framing == protocol::FrameFormat::Rtu;
        yaml += std::string("    type: ") + (tcp.udp ? "udp" : rtu ? "rtuovertcp" : "tcp") +
                "\n    host: " + report::JsonString(tcp.host) + "\n    port: " + tcp.port + "\n";
    }
    const std::string slave = "        slave: " + std::to_string(settings.unit) + "\n";
    // Whole seconds, at least one: what the hub polls by.
    const std::string scan = "        scan_interval: " +
                             std::to_string(std::max(1, (settings.intervalMs + 999) / 1000)) + "\n";
    for (const bool bits : {false, true}) {
        bool any = false;
        for (const ExportedTag& t : tags) {
            if (t.tag.isBit() != bits) continue;
            if (!any) yaml += bits ? "    binary_sensors:\n" : "    sensors:\n";
            any = true;
            yaml += "      - name: " + report::JsonString(t.name) + "\n" + slave +
                    "        address: " + std::to_string(t.wire()) + "\n        input_type: ";
            if (bits) {
                yaml += t.table() == ModbusTable::Coils ? "coil\n" : "discrete_input\n";
            } else {
                yaml += t.table() == ModbusTable::InputRegisters ? "input\n" : "holding\n";
                yaml += "        data_type: " + std::string(DataTypeWord(t.tag.type.type)) + "\n";
                if (t.tag.type.type == ValueType::String)
                    yaml += "        count: " + std::to_string(t.tag.width()) + "\n";
                if (Swap(t.tag) != "none")
                    yaml += "        swap: " + std::string(Swap(t.tag)) + "\n";
                const Engineering& e = t.tag.engineering;
                if (e.scaled()) {
                    yaml += "        scale: " + NumberText(e.scale) + "\n";
                    yaml += "        offset: " + NumberText(e.offset) + "\n";
                    yaml += "        precision: " + std::to_string(EngineeringDecimals(e)) + "\n";
                }
                if (!e.unit.empty())
                    yaml += "        unit_of_measurement: " + report::JsonString(e.unit) + "\n";
            }
            yaml += scan;
        }
    }
    out << yaml;
}

}  // namespace plcmodbus::exporting
