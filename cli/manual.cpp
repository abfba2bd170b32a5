#include "cli/manual.h"

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/help_text.h"
#include "cli/plc2modbus.h"

namespace plcmodbus::cli {

namespace {

void Preformatted(std::ostream& out, const std::string& text) {
    out << "```text\n" << text << (text.ends_with('\n') ? "" : "\n") << "```\n";
}

}  // namespace

void WriteManual(std::ostream& out) {
    out << "# plc2modbus manual\n\n"
           "<!-- Written by `plc2modbus help --manual`; a test fails when this file is not "
           "what it writes. -->\n\n"
           "plc2modbus maps PLC addresses in IEC 61131-3 notation to Modbus addresses and "
           "back, and reads, writes, watches, simulates, checks, imports and exports PLC "
           "variables by those addresses. This is the reference of every command: what "
           "`--help` says, in one place.\n\n"
        << "- [The conversion](#the-conversion): `plc2modbus [ADDRESS...]`\n";
    for (const Command& command : Commands())
        out << "- [" << command.name << "](#" << command.name << "): " << command.summary << '\n';
    out << "\n## The conversion\n\n";
    Preformatted(out, MainHelp());

    // A footer that an earlier command's help has shown already (the live commands share
    // theirs) is shown once, and named where it repeats.
    std::vector<std::pair<std::string, std::string_view>> footers;
    for (const Command& command : Commands()) {
        auto [help, footer] = CommandHelp(command.name);
        out << "\n## " << command.name << "\n\n";
        for (const auto& [shown, by] : footers) {
            // The examples differ; the rest of the footer is compared.
            const std::string shared = shown.substr(0, shown.find("\n\nExamples:"));
            const auto at = help.find(shared);
            if (shared.empty() || at == std::string::npos) continue;
            help.erase(at, shared.size());
            help.insert(at,
                        "TARGET, the types, the byte orders and the exit statuses are those of " +
                            std::string(by) + ", above.");
            break;
        }
        Preformatted(out, help);
        footers.emplace_back(footer, command.name);
    }
}

}  // namespace plcmodbus::cli
