#include "cli/identify_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/live_options.h"
#include "cli/options.h"
#include "wire/identification.h"
#include "wire/link.h"

namespace plcmodbus::cli {

namespace {

using protocol::DeviceObject;

constexpr report::Column kColumns[] = {{"object"}, {"name"}, {"value"}};

struct Row {
    std::string object, name, value;
};

std::string HexByte(unsigned byte) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
    return text;
}

// The rows of the objects, and what stopped the reading on io.err; a request that got no
// answer leaves its reason in `unanswered`.
std::vector<Row> IdentificationRows(wire::Link& link, protocol::IdentificationLevel level,
                                    std::string& unanswered, bool& failed, const Io& io) {
    const wire::IdentificationRead read = wire::ReadIdentification(link, level);
    if (!read.problem.empty()) {
        if (read.answered) {
            io.err << "plc2modbus: unit " << link.unit()
                   << " read device identification (43/14): " << read.problem << '\n';
            // An exception is the device's answer that it has none; anything else is a fault.
            failed = failed || read.problem.find("exception") != 0;
        } else {
            unanswered = read.problem;
        }
    }
    std::vector<Row> rows;
    for (const DeviceObject& object : read.objects)
        rows.push_back({HexByte(object.id), std::string(protocol::ObjectName(object.id)),
                        protocol::ObjectText(object.value)});
    return rows;
}

std::vector<Row> ServerIdRows(wire::Link& link, std::string& unanswered, const Io& io) {
    const wire::ServerIdRead read = wire::ReadServerId(link);
    if (!read.id) {
        if (read.answered)
            io.err << "plc2modbus: unit " << link.unit()
                   << " report server id (17): " << read.problem << '\n';
        else
            unanswered = read.problem;
        return {};
    }
    std::vector<Row> rows;
    if (const auto text = protocol::LongServerIdText(*read.id))
        rows.push_back({"17", "ServerId", *text});
    else if (!read.id->id.empty())
        rows.push_back({"17", "ServerId", HexByte(read.id->id[0])});
    rows.push_back({"17", "RunIndicator",
                    !read.id->running   ? "unknown"
                    : *read.id->running ? "on"
                                        : "off"});
    if (!read.id->data.empty())
        rows.push_back({"17", "AdditionalData", protocol::ObjectText(read.id->data)});
    return rows;
}

}  // namespace

void BindIdentify(CLI::App& command, IdentifyOptions& options) {
    command
        .add_option("TARGET", options.target, "HOST[:PORT], a scheme:// target or a serial device")
        ->required()
        ->type_name("");
    AddUnitOption(command, options.unit);
    command
        .add_option("--level", options.level,
                    "basic (objects 0-2), regular (to 0x7F, the default) or extended (all)")
        ->transform(OneOf<protocol::IdentificationLevel>(
            {{"basic", protocol::IdentificationLevel::Basic},
             {"regular", protocol::IdentificationLevel::Regular},
             {"extended", protocol::IdentificationLevel::Extended}}))
        ->type_name("LEVEL");
    AddLineSetting(command, "timeout", options.line);
    AddSerialOptions(command, options.line);
    AddLineOptions(command, options.line, false);
    AddFormatOption(command, options.format);
}

int RunIdentify(const IdentifyOptions& options, const Io& io) {
    const auto target = ParseTargetArgument(options.target, options.line.serial);
    if (!target) {
        io.err << "plc2modbus: " << target.error() << '\n';
        return kUsageError;
    }
    if (const Result<void> line = CheckLineOptions(options.line, *target, false); !line) {
        io.err << "plc2modbus: " << line.error() << '\n';
        return kUsageError;
    }
    wire::LinkOptions linkOptions = LinkOptionsFor(options.line, io);
    wire::Link link(*target, options.unit, std::chrono::milliseconds(options.line.timeoutMs),
                    std::nullopt, std::move(linkOptions));
    std::string unanswered;
    bool failed = false;
    std::vector<Row> rows = IdentificationRows(link, options.level, unanswered, failed, io);
    // A device that never answered is not asked again: one timeout, not two.
    if (link.answeredAny()) {
        std::vector<Row> id = ServerIdRows(link, unanswered, io);
        rows.insert(rows.end(), id.begin(), id.end());
    }
    if (!link.answeredAny()) {
        ReportUnreachable(link, unanswered, io);
        return kUnreachable;
    }
    report::RecordWriter writer(io.out, options.format, kColumns, false);
    for (const Row& row : rows) {
        const std::string_view fields[] = {row.object, row.name, row.value};
        writer.write(fields, std::nullopt);
    }
    writer.finish();
    return StatusAfterWriting(io, rows.empty() || failed ? kSomeFailed : kSuccess);
}

}  // namespace plcmodbus::cli
