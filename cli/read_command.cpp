#include <CLI/CLI.hpp>

#include <array>
#include <chrono>

#include "cli/live_commands.h"

namespace plcmodbus::cli {

using report::ListedItem;
using report::RecordWriter;

void AddReadOptions(CLI::App& command, ReadOptions& options) {
    AddLiveOptions(command, options.live, "ADDRESS");
    command
        .add_option("--max-gap", options.maxGap,
                    "merge requests across up to N unused entities (default 16)")
        ->check(CLI::Range(0, 2000).description(""))
        ->type_name("N");
}

void BindRead(CLI::App& command, ReadOptions& options) {
    AddReadOptions(command, options);
    command.add_flag("--stats", options.stats,
                     "tell on standard error how many requests the read took, and how long");
}

int RunRead(const ReadOptions& options, const Io& io) {
    const auto setup = PrepareLive(options.live, io);
    if (!setup) return kUsageError;
    const modbus::CheckedTags checked =
        modbus::ParseTags(ItemTexts(setup->items), options.live.type, options.live.order);

    modbus::Link link = OpenLink(options.live, setup->target);
    const auto started = std::chrono::steady_clock::now();
    const auto plan = modbus::PlanReads(checked.tags, options.maxGap);
    const auto results = modbus::ReadTags(link, checked.tags, plan);
    if (options.stats) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        io.err << "plc2modbus: " << checked.tags.size() << " addresses in " << plan.size()
               << " planned requests, " << link.requestsSent() << " sent, " << took.count()
               << " s\n";
    }
    const bool unreachable = !plan.empty() && !link.answeredAny();
    if (unreachable) ReportUnreachable(link, results.front().error, io);

    RecordWriter writer(io.out, options.live.format, kLiveColumns);
    bool allGood = true;
    for (std::size_t i = 0; i < setup->items.size(); ++i) {
        const ListedItem& item = setup->items[i];
        const ConvertedColumns columns = ColumnsOf(item.text);
        std::string_view value, error = checked.problems[i];
        bool number = false;
        if (const auto tag = checked.tagOf[i]) {
            value = results[*tag].value;
            error = results[*tag].error;
            number = modbus::IsJsonNumber(checked.tags[*tag], value);
        }
        allGood = allGood && error.empty();
        const std::array<std::string_view, 5> fields{item.text, columns.function, columns.number,
                                                     value, error};
        writer.write(fields, item.name,
                     number ? std::span<const report::Column>(kLiveNumberColumns)
                            : std::span<const report::Column>{});
    }
    writer.finish();
    return StatusAfterWriting(io, unreachable ? kUnreachable : allGood ? kSuccess : kSomeFailed);
}

}  // namespace plcmodbus::cli
