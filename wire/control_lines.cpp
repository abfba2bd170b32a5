#include "wire/control_lines.h"

#include "convert/text_rules.h"
#include "protocol/value.h"

namespace plcmodbus::wire {

Result<void> ApplyControlLine(std::string_view line, const ServerSettings& settings,
                              PlcMemory& memory) {
    // The rule of a tag list's line, for standard input as for a --load file: a CR at its
    // end goes, a tab ends the item (a comment may follow), and # starts a comment line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::TrimLeadingBlanks(line.substr(0, line.find('\t')));
    if (line.empty() || line.front() == '#') return {};
    const protocol::Assignment assignment =
        protocol::ParseAssignment(line, settings.type, settings.order);
    if (!assignment.error.empty()) return Failure{assignment.error};
    memory.set(*assignment.tag, assignment.entities);
    return {};
}

}  // namespace plcmodbus::wire
