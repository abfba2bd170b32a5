#include <CLI/CLI.hpp>

#include <array>
#include <chrono>

#include "cli/live_commands.h"

namespace plcmodbus::cli {

using report::ListedItem;

namespace {

// An ADDRESS=VALUE item checked for a write; nothing of it has been sent.
protocol::Assignment CheckWrite(const std::string& item, const LiveOptions& options) {
    protocol::Assignment write = protocol::ParseAssignment(item, options.type, options.order);
    const auto table = write.tag ? write.tag->address.entity.table : ModbusTable::HoldingRegisters;
    if (table == ModbusTable::DiscreteInputs || table == ModbusTable::InputRegisters) {
        write.tag.reset();
        write.error = "inputs cannot be written over Modbus";
    }
    return write;
}

}  // namespace

void BindWrite(CLI::App& command, WriteOptions& options) {
    AddLiveOptions(command, options.live, "ADDRESS=VALUE");
    command.add_flag("--single", options.single,
                     "only single writes (05, 06), for devices without 15 and 16");
}

int RunWrite(const WriteOptions& options, const Io& io) {
    const auto setup = PrepareLive(options.live, io);
    if (!setup) return kUsageError;

    std::vector<protocol::Assignment> writes;
    std::vector<protocol::Tag> tags;
    std::vector<protocol::WriteItem> items;
    std::vector<std::size_t> itemOf;  // per write: its index in items, when good
    for (const ListedItem& item : setup->items) {
        writes.push_back(CheckWrite(item.text, options.live));
        itemOf.push_back(items.size());
        if (writes.back().error.empty()) {
            items.push_back({tags.size(), writes.back().entities});
            tags.push_back(*writes.back().tag);
        }
    }
    for (const std::size_t overlapping : protocol::OverlappingItems(tags, items)) {
        for (std::size_t w = 0; w < writes.size(); ++w) {
            if (writes[w].error.empty() && itemOf[w] == overlapping)
                writes[w].error = "reaches an entity another item writes too";
        }
    }
    const bool allValid =
        std::all_of(writes.begin(), writes.end(),
                    [](const protocol::Assignment& w) { return w.error.empty(); });

    std::vector<wire::TagResult> results(items.size());
    bool unreachable = false;
    if (allValid && !items.empty()) {
        wire::Link link = OpenLink(options.live, setup->target, io);
        results =
            wire::WriteItems(link, protocol::PlanWrites(tags, items, options.single), items.size());
        unreachable = !link.answeredAny();
        if (unreachable) ReportUnreachable(link, results.front().error, io);
    }

    report::LiveRowWriter writer(io.out, options.live.format, report::LiveColumns::ReadWrite);
    bool allGood = allValid;
    for (std::size_t w = 0; w < writes.size(); ++w) {
        const protocol::Assignment& write = writes[w];
        std::string error = write.error;
        if (error.empty() && !allValid) error = "not written: another item is bad";
        if (error.empty()) error = results[itemOf[w]].error;
        allGood = allGood && error.empty();
        // What was written, as read would show it, which may differ in its digits from
        // what was asked (0.1 as an f32 is 0.1, 16777217 is 16777216).
        const std::optional<protocol::Value> written =
            write.tag ? protocol::DecodeValue(*write.tag, write.entities) : std::nullopt;
        writer.write({write.address, write.tag ? &*write.tag : nullptr,
                      written ? &*written : nullptr, error, setup->items[w].name, write.value});
    }
    writer.finish();
    return StatusAfterWriting(io, unreachable ? kUnreachable : allGood ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
