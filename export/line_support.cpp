#include "export/formats.h"

namespace plcmodbus::exporting {

namespace {

// The lines each client's Modbus takes: none of them speaks Modbus/TCP Security, and only
// Telegraf speaks ASCII frames over TCP.
struct Support {
    std::string_view format;
    bool rtuOverTcp, asciiOverTcp, tls, serialAscii;
};
constexpr Support kSupport[] = {
    {"node-red", true, false, false, true},
    {"telegraf", true, true, false, true},
    {"home-assistant", true, false, false, true},
};

}  // namespace

std::optional<std::string> LineRefused(std::string_view format, const protocol::Target& target) {
    for (const Support& s : kSupport) {
        if (s.format != format) continue;
        const std::string name(protocol::LineName(target));
        const std::string no = "--to " + std::string(format) + " has no " + name;
        if (const auto* tcp = std::get_if<protocol::TcpTarget>(&target)) {
            if (tcp->tls && !s.tls) return no + "; export to a plain port behind a TLS proxy";
            if (tcp->framing == protocol::FrameFormat::Rtu && !s.rtuOverTcp) return no;
            if (tcp->framing == protocol::FrameFormat::Ascii && !s.asciiOverTcp) return no;
        } else if (std::get<protocol::SerialTarget>(target).framing ==
                       protocol::FrameFormat::Ascii &&
                   !s.serialAscii) {
            return no;
        }
    }
    return std::nullopt;
}

}  // namespace plcmodbus::exporting
