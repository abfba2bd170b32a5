// The export's formats, one row each: its name, what it writes, whether it needs a target,
// its writer, and the lines its client reaches. The command line's --to, its help and its
// check of the target all come from here.
#pragma once

#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "export/exported_tags.h"

namespace plcmodbus::exporting {

// The kinds of line a client reaches, one bit each.
using LineSupport = unsigned;
constexpr LineSupport Reaches(std::initializer_list<protocol::LineKind> kinds) {
    LineSupport lines = 0;
    for (const protocol::LineKind kind : kinds) lines |= 1u << static_cast<unsigned>(kind);
    return lines;
}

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
