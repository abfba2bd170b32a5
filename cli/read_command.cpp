#include <CLI/CLI.hpp>

#include <chrono>

#include "cli/live_commands.h"

namespace plcmodbus::cli {

using report::ListedItem;

void AddReadOptions(CLI::App& command, ReadOptions& options) {
    AddLiveOptions(command, options.live, "ADDRESS");
    command
        .add_option("--max-gap", options.maxGap,
                    "merge requests across up to N unused entities (default 16)")
        ->check(CLI::Range(0, 2000).description(""))
        ->type_name("N");
    command.add_flag("--raw", options.raw,
                     "the registers' value, without the scale and offset a tag list gives");
}

protocol::CheckedTags ReadTagsOf(const ReadOptions& options,
                                 const std::vector<report::ListedItem>& items) {
    protocol::CheckedTags checked =
        protocol::ParseTags(ItemTexts(items), options.live.type, options.live.order);
    if (options.raw)
        for (protocol::Tag& tag : checked.tags) {
            tag.engineering.scale = 1;
            tag.engineering.offset = 0;
        }
    return checked;
}

void BindRead(CLI::App& command, ReadOptions& options) {
    AddReadOptions(command, options);
    command.add_flag("--stats", options.stats,
                     "tell on standard error how many requests the read took, and how long");
}

int RunRead(const ReadOptions& options, const Io& io) {
    const auto setup = PrepareLive(options.live, io);
    if (!setup) return kUsageError;
    const protocol::CheckedTags checked = ReadTagsOf(options, setup->items);

    wire::Link link = OpenLink(options.live, setup->target, io);
    const auto started = std::chrono::steady_clock::now();
    const auto plan = protocol::PlanReads(checked.tags, options.maxGap);
    const auto results = wire::ReadTags(link, checked.tags, plan);
    if (options.stats) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        io.err << "plc2modbus: " << checked.tags.size() << " addresses in " << plan.size()
               << " planned requests, " << link.requestsSent() << " sent, " << took.count()
               << " s\n";
    }
    const bool unreachable = !plan.empty() && !link.answeredAny();
    if (unreachable) ReportUnreachable(link, results.front().error, io);

    report::LiveRowWriter writer(io.out, options.live.format, report::LiveColumns::ReadWrite);
    bool allGood = true;
    for (std::size_t i = 0; i < setup->items.size(); ++i) {
        const ListedItem& item = setup->items[i];
        report::LiveItem row{item.text, nullptr, nullptr, checked.problems[i], item.name, {}};
        if (const auto tag = checked.tagOf[i]) {
            const wire::TagResult& result = results[*tag];
            row.tag = &checked.tags[*tag];
            row.value = result.value ? &*result.value : nullptr;
            row.error = result.error;
        }
        allGood = allGood && row.error.empty();
        writer.write(row);
    }
    writer.finish();
    return StatusAfterWriting(io, unreachable ? kUnreachable : allGood ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
