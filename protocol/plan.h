// From a list of tags to the fewest Modbus requests the protocol allows, and back from the
// answers to one value per tag. Pure: no device, no sockets, no clocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/limits.h"
#include "protocol/value.h"

namespace plcmodbus::protocol {

inline constexpr unsigned kDefaultMaxGap = 16;

struct ReadRequest {
    ModbusTable table;
    std::uint16_t wire;             // first entity
    std::uint16_t count;            // entities
    std::vector<std::size_t> tags;  // indexes of the tags it answers

    int function() const { return FunctionCode(table); }
};

// Groups the tags by table, sorts them and merges neighbours into one request while it
// stays within the limits, bridging gaps of up to maxGap unused entities. A tag is never
// split across two requests.
std::vector<ReadRequest> PlanReads(std::span<const Tag> tags, unsigned maxGap,
                                   Limits limits = kReadLimits);

// The same request again as one request per tag, for a device that refuses a merged one.
std::vector<ReadRequest> Unmerged(const ReadRequest& request, std::span<const Tag> tags);

// The entities of `tag` within the answer of `request` (one value per entity); none when
// the answer does not hold them all.
std::span<const std::uint16_t> EntitiesOf(const Tag& tag, const ReadRequest& request,
                                          std::span<const std::uint16_t> answer);

struct WriteItem {
    std::size_t tag;                      // index into the tags
    std::vector<std::uint16_t> entities;  // as EncodeValue gave them
};

struct WriteRequest {
    ModbusTable table;
    std::uint16_t wire;
    std::vector<std::uint16_t> values;  // one per entity: 0/1 or a register
    std::vector<std::size_t> items;     // indexes of the write items it carries
    bool multiple;                      // 15 or 16; otherwise 05 or 06

    int function() const;
};

// Items of adjacent entities go out as one write multiple within the limits; a lone one as
// a single write (05, 06). single: only 05 and 06, a 32-bit value as two 06 writes.
// No two items may reach the same entity; the caller checks that first (OverlappingItems).
std::vector<WriteRequest> PlanWrites(std::span<const Tag> tags, std::span<const WriteItem> items,
                                     bool single, Limits limits = kWriteLimits);

// Indexes of the items that reach an entity an earlier item reaches too.
std::vector<std::size_t> OverlappingItems(std::span<const Tag> tags,
                                          std::span<const WriteItem> items);

}  // namespace plcmodbus::protocol
