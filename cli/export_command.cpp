#include "cli/export_command.h"
#include "cli/line_options.h"

#include <CLI/CLI.hpp>

#include "cli/live_options.h"
#include "cli/options.h"
#include "export/formats.h"
#include "report/tag_list.h"

namespace plcmodbus::cli {

namespace {

const char* const kExportFooter = R"(
FILE (standard input when none) is a tag list: ADDRESS[:TYPE[:ORDER]], then a tab and
the tag's name, then a tab and its comment, as import writes it. Every value is
written at its 0-based address on the wire (%QW0 is holding register 2048), with its
type and its byte order.

Formats:
  node-red        a flow for Node-RED with node-red-contrib-modbus: a client node,
                  a read node per merged request, and a function node that sends
                  one message per tag (topic: its name, payload: its value)
  telegraf        an [[inputs.modbus]] section, request style
  home-assistant  a modbus: hub for configuration.yaml
  csv             the register map: name, address, type, function, number (from
                  1), pdu (from 0), reference, registers, order, comment; a text
                  cell that starts with =, +, -, @, a tab or a CR starts with '
                  instead, so that a spreadsheet never runs it as a formula

Names: the tag's name, or its address without % when it has none; a control
character becomes _, and a name an earlier tag has (in any case) gets _2, _3, ...

Exit status: 0 every item exported, 1 some item is no tag (said on standard error;
the rest are written), 2 usage error, 3 output not written.)";

}  // namespace

void BindExport(CLI::App& command, ExportOptions& options) {
    command.add_option("--to", options.to, "node-red, telegraf, home-assistant or csv")
        ->required()
        ->check(CLI::IsMember({"node-red", "telegraf", "home-assistant", "csv"}).description(""))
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
    command.footer(kExportFooter);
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
    if (options.to != "csv") {
        if (options.target.empty()) return fail("--target is needed for --to " + options.to);
        const auto target = protocol::ParseTarget(options.target, options.line.serial);
        if (!target) return fail(target.error());
        if (const auto refused = exporting::LineRefused(options.to, *target)) return fail(*refused);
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

    if (options.to == "node-red") exporting::WriteNodeRedFlow(list.tags, settings, io.out);
    if (options.to == "telegraf") exporting::WriteTelegraf(list.tags, settings, io.out);
    if (options.to == "home-assistant") exporting::WriteHomeAssistant(list.tags, settings, io.out);
    if (options.to == "csv") exporting::WriteRegisterMap(list.tags, io.out);
    return StatusAfterWriting(io, list.problems.empty() ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
