#include <map>
#include <string>
#include <tuple>

#include "export/formats.h"
#include "report/record_writer.h"

namespace plcmodbus::exporting {

namespace {

std::string_view TypeWord(ValueType type) {
    switch (type) {
        case ValueType::S16: return "INT16";
        case ValueType::S32: return "INT32";
        case ValueType::S64: return "INT64";
        case ValueType::U32: return "UINT32";
        case ValueType::U64: return "UINT64";
        case ValueType::F32: return "FLOAT32";
        case ValueType::F64: return "FLOAT64";
        case ValueType::String: return "STRING";
        default: return "UINT16";  // u16, hex
    }
}

// A number as TOML writes a float: 0.1, 2.0.
std::string TomlNumber(double value) {
    std::string number = NumberText(value);
    if (number.find('.') == std::string::npos) number += ".0";
    return number;
}

}  // namespace

void WriteTelegraf(std::span<const ExportedTag> tags, const ExportSettings& settings,
                   std::ostream& out) {
    std::string toml = "[[inputs.modbus]]\n  name = " + report::JsonString(settings.name) + "\n";
    if (const auto* line = std::get_if<protocol::SerialTarget>(&settings.target)) {
        const bool ascii = line->framing == protocol::FrameFormat::Ascii;
        toml += "  controller = " + report::JsonString("file://" + line->device) +
                "\n  transmission_mode = \"" + (ascii ? "ASCII" : "RTU") +
                "\"\n  baud_rate = " + std::to_string(line->baud) +
                "\n  data_bits = " + std::to_string(line->dataBits) + "\n  parity = \"" +
                line->parity + "\"\n  stop_bits = " + std::to_string(line->stopBits) + "\n";
    } else {
        // HOST:PORT, an IPv6 address in brackets, as the controller's URL takes it; the
        // serial framings over TCP by their mode.
        const auto& tcp = std::get<protocol::TcpTarget>(settings.target);
        const char* mode = tcp.framing == protocol::FrameFormat::Rtu     ? "RTUoverTCP"
                           : tcp.framing == protocol::FrameFormat::Ascii ? "ASCIIoverTCP"
                                                                         : "TCP";
        toml += "  controller = " +
                report::JsonString("tcp://" +
                                   protocol::Describe(protocol::TcpTarget{tcp.host, tcp.port})) +
                "\n  transmission_mode = \"" + mode + "\"\n";
    }
    toml += "  interval = \"" + std::to_string(settings.intervalMs) +
            "ms\"\n  configuration_type = \"request\"\n";
    // One request per table and order: a request has one byte order for all its fields.
    // 16-bit values and strings go with ABCD, since another order would turn their bytes.
    std::map<std::tuple<int, int>, std::vector<const ExportedTag*>> requests;
    for (const ExportedTag& t : tags) {
        const ByteOrder order = t.tag.type.isWide() ? t.tag.order : ByteOrder::ABCD;
        requests[{static_cast<int>(t.table()), static_cast<int>(order)}].push_back(&t);
    }
    for (const auto& [key, fields] : requests) {
        const auto table = static_cast<ModbusTable>(std::get<0>(key));
        const auto order = static_cast<ByteOrder>(std::get<1>(key));
        toml += "\n  [[inputs.modbus.request]]\n    slave_id = " + std::to_string(settings.unit) +
                "\n    byte_order = \"" + std::string(ByteOrderName(order)) +
                "\"\n    register = \"" + std::string(TableWord(table)) + "\"\n    fields = [\n";
        for (const ExportedTag* t : fields) {
            toml += "      { address = " + std::to_string(t->wire()) +
                    ", name = " + report::JsonString(t->name);
            if (!IsBitTable(table)) {
                toml += ", type = \"" + std::string(TypeWord(t->tag.type.type)) + "\"";
                if (t->tag.type.type == ValueType::String)
                    toml += ", length = " + std::to_string(t->tag.width());
                // Telegraf scales (its output a float then) but has no offset of its own.
                if (t->tag.engineering.scale != 1.0)
                    toml += ", scale = " + TomlNumber(t->tag.engineering.scale);
            }
            toml += " },\n";
            if (t->tag.engineering.offset != 0.0)
                toml += "      # " + t->name + ": Telegraf has no offset; add " +
                        TomlNumber(t->tag.engineering.offset) + " to the scaled value\n";
        }
        toml += "    ]\n";
    }
    out << toml;
}

}  // namespace plcmodbus::exporting
