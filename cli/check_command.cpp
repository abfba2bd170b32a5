#include "cli/check_command.h"

#include <CLI/CLI.hpp>

#include <array>
#include <fstream>

#include "cli/options.h"
#include "cli/record_writer.h"
#include "cli/tag_list.h"
#include "cli/tag_map.h"

namespace plcmodbus::cli {

namespace {

constexpr std::array<Column, 5> kCheckColumns{{
    {"line", JsonField::NumberOrNull},
    {"address"},
    {"name", JsonField::Text},
    {"finding"},
    {"detail"},
}};

const char* const kCheckFooter = R"(
FILE (standard input when none) is a tag list: one address a line, optionally a tab and
anything else (a tag name), which is shown. Blank lines and lines starting with # are
skipped; line numbers count every line.

Findings: not-an-address, non-canonical (a form the live commands refuse, with the
number it converts to), half-register, unreachable (past 65536), outside-area (a number
in another area's range), overlap (two tags reach the same entity; on the later line),
shared-memory (a bit tag and a word tag in the same PLC byte; on the later line).

Exit status: 0 no finding, 1 some finding, 2 usage error, 3 output not written.)";

}  // namespace

CLI::App* AddCheckCommand(CLI::App& app, CheckOptions& options) {
    CLI::App* command = app.add_subcommand(
        "check", "Check a tag list before commissioning: plc2modbus check [OPTIONS] [FILE]");
    AddFormatOption(*command, options.format);
    command->add_option("--svg", options.svg, "write a map of the tags to FILE (SVG)")
        ->type_name("FILE");
    command->add_option("FILE", options.file, "the tag list; standard input when none")
        ->type_name("");
    command->set_help_flag("-h,--help", "print this help and exit");
    command->footer(kCheckFooter);
    return command;
}

int RunCheck(const CheckOptions& options, const Io& io) {
    const OpenedInputs inputs = OpenInputs({options.file.empty() ? "-" : options.file}, io.in);
    if (!inputs.error.empty()) {
        io.err << "plc2modbus: " << inputs.error << '\n';
        return kUsageError;
    }
    std::vector<ListedTag> tags;
    std::vector<std::optional<std::string>> names;
    TagListReader reader(*inputs.streams.front());
    TagLine line;
    while (reader.next(line)) {
        tags.push_back({line.number, std::string(line.item)});
        names.push_back(line.name ? std::optional<std::string>(*line.name) : std::nullopt);
    }
    if (reader.failed()) {
        io.err << "plc2modbus: the tag list could not be read to its end\n";
        return kUsageError;
    }

    const std::vector<TagFinding> findings = CheckTags(tags);
    RecordWriter writer(io.out, options.format, kCheckColumns, false);
    for (const TagFinding& f : findings) {
        const std::string number = std::to_string(tags[f.tag].line);
        const std::string name = names[f.tag].value_or("");
        const std::array<std::string_view, 5> fields{number, tags[f.tag].address, name,
                                                     FindingName(f.finding), f.detail};
        writer.write(fields, std::nullopt);
    }
    writer.finish();
    if (!options.svg.empty()) {
        std::ofstream svg(options.svg, std::ios::binary | std::ios::trunc);
        svg << TagMapSvg(tags, findings);
        if (!svg.flush()) {
            io.err << "plc2modbus: cannot write '" << options.svg << "'\n";
            return kWriteError;
        }
    }
    if (!io.out) {
        io.err << "plc2modbus: the output could not be written\n";
        return kWriteError;
    }
    return findings.empty() ? kAllConverted : kSomeNotConverted;
}

}  // namespace plcmodbus::cli
