#include "export/format_table.h"

#include <algorithm>

#include "export/formats.h"

namespace plcmodbus::exporting {

namespace {

void WriteMap(std::span<const ExportedTag> tags, const ExportSettings&, std::ostream& out) {
    WriteRegisterMap(tags, out);
}

// None of the clients speaks Modbus/TCP Security, and only Telegraf speaks ASCII frames
// over TCP.
constexpr ExportFormat kFormats[] = {
    {"node-red",
     "a flow for Node-RED with node-red-contrib-modbus: a client node,\n"
     "a read node per merged request, and a function node that sends\n"
     "one message per tag (topic: its name, payload: its value)",
     true,
     WriteNodeRedFlow,
     {true, false, false, true}},
    {"telegraf",
     "an [[inputs.modbus]] section, request style",
     true,
     WriteTelegraf,
     {true, true, false, true}},
    {"home-assistant",
     "a modbus: hub for configuration.yaml",
     true,
     WriteHomeAssistant,
     {true, false, false, true}},
    {"csv",
     "the register map: name, address, type, function, number (from\n"
     "1), pdu (from 0), reference, registers, order, comment; a text\n"
     "cell that starts with =, +, -, @, a tab or a CR starts with '\n"
     "instead, so that a spreadsheet never runs it as a formula",
     false,
     WriteMap,
     {true, true, true, true}},
};

}  // namespace

std::span<const ExportFormat> ExportFormats() { return kFormats; }

const ExportFormat* FindExportFormat(std::string_view name) {
    const auto found = std::find_if(std::begin(kFormats), std::end(kFormats),
                                    [&](const ExportFormat& f) { return f.name == name; });
    return found == std::end(kFormats) ? nullptr : found;
}

std::optional<std::string> LineRefused(const ExportFormat& format, const protocol::Target& target) {
    const LineSupport& s = format.lines;
    const std::string no =
        "--to " + std::string(format.name) + " has no " + std::string(protocol::LineName(target));
    if (const auto* tcp = std::get_if<protocol::TcpTarget>(&target)) {
        if (tcp->tls && !s.tls) return no + "; export to a plain port behind a TLS proxy";
        if (tcp->framing == protocol::FrameFormat::Rtu && !s.rtuOverTcp) return no;
        if (tcp->framing == protocol::FrameFormat::Ascii && !s.asciiOverTcp) return no;
    } else if (std::get<protocol::SerialTarget>(target).framing == protocol::FrameFormat::Ascii &&
               !s.serialAscii) {
        return no;
    }
    return std::nullopt;
}

}  // namespace plcmodbus::exporting
