#include "cli/export_command.h"
#include "cli/line_options.h"

#include <CLI/CLI.hpp>

#include "cli/live_options.h"
#include "cli/options.h"
#include "export/format_table.h"
#include "report/tag_list.h"

namespace plcmodbus::cli {

namespace {

const char* const kFooterHead = R"(
FILE (standard input when none) is a tag list: ADDRESS[:TYPE[:ORDER]], then a tab and
the tag's name, then a tab and its comment, as import writes it. Every value is
written at its 0-based address on the wire (%QW0 is holding register 2048), with its
type and its byte order.

Formats:
)";

const char* const kFooterTail = R"(
Names: the tag's name, or its address without % when it has none; a control
character becomes _, and a name an earlier tag has (in any case) gets _2, _3, ...

Exit status: 0 every item exported, 1 some item is no tag (said on standard error;
the rest are written), 2 usage error, 3 output not written.)";

// The footer with a row of the format table each, its help lines beside its name.
std::string ExportFooter() {
    std::string footer = kFooterHead;
    for (const exporting::ExportFormat& format : exporting::ExportFormats()) {
        std::string name(format.name);
        name.resize(16, ' ');
        std::string help(format.help);
        for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 19)
            help.replace(at, 1, "\n" + std::string(18, ' '));
        footer += "  " + name + help + "\n";
    }
    return footer + kFooterTail;
}

// "node-red, telegraf, home-assistant or csv", and the names --to takes.
std::string FormatNames(std::vector<std::string>* names) {
    std::string text;
    const auto formats = exporting::ExportFormats();
    for (std::size_t i = 0; i < formats.size(); ++i) {
        text += (i == 0                    ? ""
                 : i + 1 == formats.size() ? " or "
                                           : ", ") +
                std::string(formats[i].name);
        if (names) names->emplace_back(formats[i].name);
    }
    return text;
}

}  // namespace

void BindExport(CLI::App& command, ExportOptions& options) {
    std::vector<std::string> names;
    const std::string list = FormatNames(&names);
    command.add_option("--to", options.to, list)
        ->required()
        ->check(CLI::IsMember(names).description(""))
        ->type_name("FORMAT");
    command
        .add_option("--target", options.target,
                    "HOST[:PORT] or a serial device the client reads (not for csv)")
        ->type_name("TARGET");
    AddUnitOption(command, options.unit);
    command
        .add_option("--interval", options.intervalMs, "poll every MS milliseconds (default 1000)")
        ->check(CLI::Range(1, 86'400'000).description(""))
        ->type_name("MS");
    command
        .add_option("--max-gap", options.maxGap,
                    "(node-red) merge reads across up to N unused entities (default 16)")
        ->check(CLI::Range(0, 2000).description(""))
        ->type_name("N");
    command
        .add_option("--name", options.name, "the device's name in the configuration (default plc)")
        ->type_name("NAME");
    AddSerialOptions(command, options.line);
    AddFramingOption(command, options.line);
    AddTypeOptions(command, options.type, options.order);
    AddInputFiles(command, options.files, "the tag list");
    command.footer(ExportFooter());
}

int RunExport(const ExportOptions& options, const Io& io) {
    const auto fail = [&](const std::string& problem) {
        io.err << "plc2modbus: " << problem << '\n';
        return kUsageError;
    };
    exporting::ExportSettings settings;
    settings.unit = options.unit;
    settings.intervalMs = options.intervalMs;
    settings.maxGap = options.maxGap;
    // The device's name is cleaned as a tag's is: every format takes it.
    settings.name = exporting::SafeNames().take(options.name, "plc");
    const exporting::ExportFormat* format = exporting::FindExportFormat(options.to);
    if (!format) return fail("--to " + options.to + " is none of " + FormatNames(nullptr));
    if (format->needsTarget) {
        if (options.target.empty()) return fail("--target is needed for --to " + options.to);
        const auto target = protocol::ParseTarget(options.target, options.line.serial);
        if (!target) return fail(target.error());
        if (const auto refused = exporting::LineRefused(*format, *target)) return fail(*refused);
        settings.target = *target;
    }
    const auto inputs = report::OpenInputs(options.files.all(), io.in);
    if (!inputs) return fail(inputs.error());
    const exporting::ExportedList list =
        exporting::ReadExportedTags(*inputs, options.type, options.order);
    if (list.readError) return fail("the tag list could not be read to its end");
    for (const std::string& problem : list.problems)
        io.err << "plc2modbus: not exported: " << problem << '\n';
    if (list.tags.empty()) {
        // A configuration without a tag would load and poll nothing, in silence.
        io.err << "plc2modbus: the list has no tag to export; nothing written\n";
        return kSomeFailed;
    }

    format->write(list.tags, settings, io.out);
    return StatusAfterWriting(io, list.problems.empty() ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
