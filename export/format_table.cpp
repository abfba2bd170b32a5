#include "export/format_table.h"

#include <algorithm>

#include "export/formats.h"

namespace plcmodbus::exporting {

namespace {

void WriteMap(std::span<const ExportedTag> tags, const ExportSettings&, std::ostream& out) {
    WriteRegisterMap(tags, out);
}

using enum protocol::LineKind;

// None of the clients speaks Modbus/TCP Security, only Telegraf speaks ASCII frames over
// TCP, and only Home Assistant Modbus/UDP.
constexpr LineSupport kMost = Reaches({ModbusTcp, RtuOverTcp, SerialRtu, SerialAscii});

constexpr ExportFormat kFormats[] = {
    {"node-red",
     "a flow for Node-RED with node-red-contrib-modbus: a client node,\n"
     "a read node per merged request, and a function node that sends\n"
     "one message per tag (topic: its name, payload: its value)",
     true, WriteNodeRedFlow, kMost},
    {"telegraf", "an [[inputs.modbus]] section, request style", true, WriteTelegraf,
     kMost | Reaches({AsciiOverTcp})},
    {"home-assistant", "a modbus: hub for configuration.yaml", true, WriteHomeAssistant,
     kMost | Reaches({Udp})},
    {"csv",
     "the register map: name, address, type, function, number (from\n"
     "1), pdu (from 0), reference, registers, order, comment, unit,\n"
     "scale, offset, min, max, access (ro or rw); a text cell that\n"
     "starts with =, +, -, @, a tab or a CR starts with ' instead, so\n"
     "that a spreadsheet never runs it as a formula",
     false, WriteMap, ~0u},  // no client: every line
};

}  // namespace

std::span<const ExportFormat> ExportFormats() { return kFormats; }

const ExportFormat* FindExportFormat(std::string_view name) {
    const auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                                    [&](const ExportFormat& f) { return f.name == name; });
    return found == std::end(kFormats) ? nullptr : found;
}

std::optional<std::string> LineRefused(const ExportFormat& format, const protocol::Target& target) {
    const protocol::LineKind kind = protocol::KindOf(target);
    if (format.lines & Reaches({kind})) return std::nullopt;
    const std::string no =
        "--to " + std::string(format.name) + " has no " + std::string(protocol::LineName(target));
    if (kind == Tls) return no + "; export to a plain port behind a TLS proxy";
    return no;
}

}  // namespace plcmodbus::exporting
