// The export's formats, one row each: its name, what it writes, whether it needs a target,
// its writer, and the lines its client reaches. The command line's --to, its help and its
// check of the target all come from here.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "export/exported_tags.h"

namespace plcmodbus::exporting {

// The lines a client reaches besides plain Modbus TCP and RTU on a serial line.
struct LineSupport {
    bool rtuOverTcp, asciiOverTcp, tls, serialAscii;
};

struct ExportFormat {
    std::string_view name;  // --to NAME
    std::string_view help;  // its lines in --help, wrapped at 62 columns
    bool needsTarget;       // where the client reads; a register map needs none
    void (*write)(std::span<const ExportedTag> tags, const ExportSettings& settings,
                  std::ostream& out);
    LineSupport lines;
};

std::span<const ExportFormat> ExportFormats();
// The one of that name; nullptr when there is none.
const ExportFormat* FindExportFormat(std::string_view name);

// Why the format's client cannot reach a device on this line (TLS, or a framing it has
// not), or nothing when it can.
std::optional<std::string> LineRefused(const ExportFormat& format, const protocol::Target& target);

}  // namespace plcmodbus::exporting
