#include "cli/identify_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "cli/live_options.h"
#include "cli/options.h"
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

// Every object of the level, request after request while the device says more follows.
// An answer that fails, or a stream that does not move on, ends it with a message.
// `unanswered` takes the reason of a request that got no answer.
std::vector<Row> ReadIdentification(wire::Link& link, protocol::IdentificationLevel level,
                                    std::string& unanswered, const Io& io) {
    const auto code = static_cast<std::uint8_t>(level);
    std::vector<Row> rows;
    std::uint8_t first = 0;
    // A device that sends every object once needs at most one request per object.
    for (int request = 0; request < 256; ++request) {
        const wire::Transaction t =
            link.transact(protocol::IdentificationPdu(link.unit(), code, first));
        if (!t.error.empty()) {
            if (t.answered)
                io.err << "plc2modbus: unit " << link.unit()
                       << " read device identification (43/14): " << t.error << '\n';
            else
                unanswered = t.error;
            return rows;
        }
        const auto part = protocol::ParseIdentification(t.pdu, code);
        if (!part) {
            io.err << "plc2modbus: read device identification (43/14): " << part.error() << '\n';
            return rows;
        }
        for (const DeviceObject& object : part->objects)
            rows.push_back({HexByte(object.id), std::string(protocol::ObjectName(object.id)),
                            protocol::ObjectText(object.value)});
        if (!part->next) return rows;
        if (*part->next <= first && request > 0) {
            io.err << "plc2modbus: read device identification (43/14): the device's next object "
                      "does not move on; stopped\n";
            return rows;
        }
        first = *part->next;
    }
    return rows;
}

std::vector<Row> ReadServerId(wire::Link& link, std::string& unanswered, const Io& io) {
    const wire::Transaction t = link.transact(protocol::ReportServerIdPdu(link.unit()));
    if (!t.error.empty()) {
        if (t.answered)
            io.err << "plc2modbus: unit " << link.unit() << " report server id (17): " << t.error
                   << '\n';
        else
            unanswered = t.error;
        return {};
    }
    const auto id = protocol::ParseReportServerId(t.pdu);
    if (!id) {
        io.err << "plc2modbus: report server id (17): " << id.error() << '\n';
        return {};
    }
    std::vector<Row> rows;
    if (!id->id.empty()) rows.push_back({"17", "ServerId", HexByte(id->id[0])});
    rows.push_back({"17", "RunIndicator", id->running ? "on" : "off"});
    if (!id->data.empty()) rows.push_back({"17", "AdditionalData", protocol::ObjectText(id->data)});
    return rows;
}

}  // namespace

void BindIdentify(CLI::App& command, IdentifyOptions& options) {
    command
        .add_option("TARGET", options.target, "HOST[:PORT], a scheme:// target or a serial device")
        ->required()
        ->type_name("");
    command.add_option("--unit", options.unit, "the unit id (default 1)")
        ->check(CLI::Range(0, 255).description(""))
        ->type_name("N");
    command
        .add_option("--level", options.level,
                    "basic (objects 0-2), regular (to 0x7F, the default) or extended (all)")
        ->transform(OneOf<protocol::IdentificationLevel>(
            {{"basic", protocol::IdentificationLevel::Basic},
             {"regular", protocol::IdentificationLevel::Regular},
             {"extended", protocol::IdentificationLevel::Extended}}))
        ->type_name("LEVEL");
    command.add_option("--timeout", options.timeoutMs, "response timeout in ms (default 1000)")
        ->check(CLI::Range(1, 3'600'000).description(""))
        ->type_name("MS");
    AddSerialOptions(command, options.serial);
    AddLineOptions(command, options.line, options.serial, false);
    AddFormatOption(command, options.format);
}

int RunIdentify(const IdentifyOptions& options, const Io& io) {
    const auto target = protocol::ParseTarget(options.target, options.serial);
    if (!target) {
        io.err << "plc2modbus: " << target.error() << '\n';
        return kUsageError;
    }
    if (const Result<void> line = CheckLineOptions(options.line, *target, options.serial, false);
        !line) {
        io.err << "plc2modbus: " << line.error() << '\n';
        return kUsageError;
    }
    wire::LinkOptions linkOptions = LinkOptionsFor(options.line, io);
    linkOptions.ownFraming = true;
    wire::Link link(*target, options.unit, std::chrono::milliseconds(options.timeoutMs),
                    std::nullopt, std::move(linkOptions));
    std::string unanswered;
    std::vector<Row> rows = ReadIdentification(link, options.level, unanswered, io);
    // A device that never answered is not asked again: one timeout, not two.
    if (link.answeredAny()) {
        std::vector<Row> id = ReadServerId(link, unanswered, io);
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
    return StatusAfterWriting(io, rows.empty() ? kSomeFailed : kSuccess);
}

}  // namespace plcmodbus::cli
