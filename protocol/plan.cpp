#include "protocol/plan.h"

#include <algorithm>
#include <numeric>

namespace plcmodbus::protocol {

namespace {

unsigned LimitOf(ModbusTable table, Limits limits) {
    return IsBitTable(table) ? limits.bits : limits.registers;
}

// Entity indexes are wire addresses widened, so that an end past 65535 cannot wrap.
unsigned First(const Tag& tag) { return tag.address.entity.wire; }
unsigned End(const Tag& tag) { return First(tag) + tag.width(); }

// Indexes 0 to n - 1 in the order of their tags' tables and first entities.
template <typename TagOf>
std::vector<std::size_t> ByEntity(std::size_t n, TagOf tagOf) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Tag &x = tagOf(a), &y = tagOf(b);
        if (x.address.entity.table != y.address.entity.table)
            return x.address.entity.table < y.address.entity.table;
        return First(x) < First(y);
    });
    return order;
}

}  // namespace

std::vector<ReadRequest> PlanReads(std::span<const Tag> tags, unsigned maxGap, Limits limits) {
    const std::vector<std::size_t> order =
        ByEntity(tags.size(), [&](std::size_t i) -> const Tag& { return tags[i]; });

    // Greedy from the lowest address: each request reaches as far as the limit and the gaps
    // allow, which for sorted intervals gives the fewest requests.
    std::vector<ReadRequest> requests;
    unsigned end = 0;  // of the open request
    for (const std::size_t index : order) {
        const Tag& tag = tags[index];
        const ModbusTable table = tag.address.entity.table;
        if (!requests.empty()) {
            ReadRequest& open = requests.back();
            const unsigned newEnd = std::max(end, End(tag));
            if (open.table == table && First(tag) <= end + maxGap &&
                newEnd - open.wire <= LimitOf(table, limits)) {
                end = newEnd;
                open.count = static_cast<std::uint16_t>(end - open.wire);
                open.tags.push_back(index);
                continue;
            }
        }
        end = End(tag);
        requests.push_back({table,
                            static_cast<std::uint16_t>(First(tag)),
                            static_cast<std::uint16_t>(tag.width()),
                            {index}});
    }
    return requests;
}

std::vector<ReadRequest> Unmerged(const ReadRequest& request, std::span<const Tag> tags) {
    std::vector<ReadRequest> parts;
    for (const std::size_t index : request.tags) {
        const Tag& tag = tags[index];
        parts.push_back({request.table,
                         tag.address.entity.wire,
                         static_cast<std::uint16_t>(tag.width()),
                         {index}});
    }
    return parts;
}

std::span<const std::uint16_t> EntitiesOf(const Tag& tag, const ReadRequest& request,
                                          std::span<const std::uint16_t> answer) {
    const std::size_t offset = First(tag) - request.wire;
    if (First(tag) < request.wire || offset + tag.width() > answer.size()) return {};
    return answer.subspan(offset, tag.width());
}

int WriteRequest::function() const {
    if (IsBitTable(table)) return multiple ? 15 : 5;
    return multiple ? 16 : 6;
}

std::vector<std::size_t> OverlappingItems(std::span<const Tag> tags,
                                          std::span<const WriteItem> items) {
    const auto tagOf = [&](std::size_t item) -> const Tag& { return tags[items[item].tag]; };
    const std::vector<std::size_t> order = ByEntity(items.size(), tagOf);
    std::vector<std::size_t> overlapping;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const Tag &previous = tagOf(order[i - 1]), &tag = tagOf(order[i]);
        if (previous.address.entity.table == tag.address.entity.table && First(tag) < End(previous))
            overlapping.push_back(std::max(order[i - 1], order[i]));
    }
    std::sort(overlapping.begin(), overlapping.end());
    overlapping.erase(std::unique(overlapping.begin(), overlapping.end()), overlapping.end());
    return overlapping;
}

std::vector<WriteRequest> PlanWrites(std::span<const Tag> tags, std::span<const WriteItem> items,
                                     bool single, Limits limits) {
    const auto tagOf = [&](std::size_t item) -> const Tag& { return tags[items[item].tag]; };
    const std::vector<std::size_t> order = ByEntity(items.size(), tagOf);

    std::vector<WriteRequest> requests;
    for (const std::size_t index : order) {
        const Tag& tag = tagOf(index);
        const ModbusTable table = tag.address.entity.table;
        const std::vector<std::uint16_t>& values = items[index].entities;
        if (single) {
            // One 05 or 06 per entity: a 32-bit value becomes two register writes.
            for (std::size_t i = 0; i < values.size(); ++i) {
                requests.push_back({table,
                                    static_cast<std::uint16_t>(First(tag) + i),
                                    {values[i]},
                                    {index},
                                    false});
            }
            continue;
        }
        if (!requests.empty()) {
            WriteRequest& open = requests.back();
            const unsigned openEnd = open.wire + static_cast<unsigned>(open.values.size());
            if (open.table == table && First(tag) == openEnd &&
                openEnd + values.size() - open.wire <= LimitOf(table, limits)) {
                open.values.insert(open.values.end(), values.begin(), values.end());
                open.items.push_back(index);
                open.multiple = true;
                continue;
            }
        }
        // A 32-bit value needs a write multiple even alone.
        requests.push_back(
            {table, static_cast<std::uint16_t>(First(tag)), values, {index}, values.size() > 1});
    }
    return requests;
}

}  // namespace plcmodbus::protocol
