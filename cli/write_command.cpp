#include <CLI/CLI.hpp>

#include <array>
#include <chrono>

#include "cli/live_commands.h"

namespace plcmodbus::cli {

namespace {

constexpr std::array<Column, 5> kWriteColumns{{
    {"address"},
    {"function"},
    {"number", JsonField::NumberOrNull},
    {"value"},
    {"error"},
}};

// One ADDRESS=VALUE item taken apart and checked; nothing of it has been sent.
struct CheckedWrite {
    std::string address;
    std::string value;
    std::optional<modbus::Tag> tag;
    std::vector<std::uint16_t> entities;
    std::string problem;
};

CheckedWrite CheckWrite(const std::string& item, const LiveOptions& options) {
    CheckedWrite write;
    const auto equals = item.find('=');
    write.address = item.substr(0, equals);
    if (equals == std::string::npos) {
        write.problem = "expected ADDRESS=VALUE";
        return write;
    }
    write.value = item.substr(equals + 1);
    modbus::TagCheck tag = modbus::ParseTag(write.address, options.type);
    if (!tag.tag) {
        write.problem = tag.error;
        return write;
    }
    if (KindInfo(tag.tag->address.kind).area == AddressArea::Input) {
        write.problem = "inputs cannot be written over Modbus";
        return write;
    }
    const modbus::Encoded encoded = modbus::EncodeValue(*tag.tag, write.value, options.order);
    if (!encoded.error.empty()) {
        write.problem = encoded.error;
        return write;
    }
    write.tag = std::move(tag.tag);
    write.entities = encoded.entities;
    return write;
}

}  // namespace

CLI::App* AddWriteCommand(CLI::App& app, WriteOptions& options) {
    CLI::App* command = app.add_subcommand(
        "write",
        "Write PLC addresses on a Modbus device: plc2modbus write TARGET ADDRESS=VALUE...\n"
        "Every item is checked before anything is sent; when one is bad, nothing is written.");
    AddLiveOptions(*command, options.live, "ADDRESS=VALUE");
    command->add_flag("--single", options.single,
                      "only single writes (05, 06), for devices without 15 and 16");
    return command;
}

int RunWrite(const WriteOptions& options, const Io& io) {
    const auto setup = PrepareLive(options.live, io);
    if (!setup) return kUsageError;

    std::vector<CheckedWrite> writes;
    std::vector<modbus::Tag> tags;
    std::vector<modbus::WriteItem> items;
    std::vector<std::size_t> itemOf;  // per write: its index in items, when good
    for (const ListedItem& item : setup->items) {
        writes.push_back(CheckWrite(item.text, options.live));
        itemOf.push_back(items.size());
        if (writes.back().problem.empty()) {
            items.push_back({tags.size(), writes.back().entities});
            tags.push_back(*writes.back().tag);
        }
    }
    for (const std::size_t overlapping : modbus::OverlappingItems(tags, items)) {
        for (std::size_t w = 0; w < writes.size(); ++w) {
            if (writes[w].problem.empty() && itemOf[w] == overlapping)
                writes[w].problem = "reaches an entity another item writes too";
        }
    }
    const bool allValid = std::all_of(writes.begin(), writes.end(),
                                      [](const CheckedWrite& w) { return w.problem.empty(); });

    std::vector<modbus::TagResult> results(items.size());
    bool unreachable = false;
    if (allValid && !items.empty()) {
        modbus::Link link(setup->target, options.live.unit,
                          std::chrono::milliseconds(options.live.timeoutMs));
        results =
            modbus::WriteItems(link, modbus::PlanWrites(tags, items, options.single), items.size());
        unreachable = !link.answeredAny();
        if (unreachable) ReportUnreachable(link, results.front().error, io);
    }

    RecordWriter writer(io.out, options.live.format, kWriteColumns);
    bool allGood = allValid;
    for (std::size_t w = 0; w < writes.size(); ++w) {
        const CheckedWrite& write = writes[w];
        const ConvertedColumns columns = ColumnsOf(write.address);
        std::string error = write.problem;
        if (error.empty() && !allValid) error = "not written: another item is bad";
        if (error.empty()) error = results[itemOf[w]].error;
        allGood = allGood && error.empty();
        const std::array<std::string_view, 5> fields{write.address, columns.function,
                                                     columns.number, write.value, error};
        writer.write(fields, setup->items[w].name);
    }
    writer.finish();
    if (!io.out) {
        io.err << "plc2modbus: the output could not be written\n";
        return kWriteError;
    }
    if (unreachable) return kUnreachable;
    return allGood ? kAllConverted : kSomeNotConverted;
}

}  // namespace plcmodbus::cli
