// Sparkplug B for the bridge, pure: its topics, and the payloads of a node's and a device's
// birth, data and death from a device's tags, encoded with protobuf by Sparkplug 3.0's
// field numbers. A tag is a metric by its name, with its PLC address, type and unit as
// properties; no aliases (names are short, and a consumer that missed a birth can still
// read a data message).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/config.h"
#include "bridge/reading.h"

namespace plcmodbus::bridge::sparkplug {

// Sparkplug's datatypes, by the numbers its consumers know them by.
enum class DataType : std::uint32_t {
    Int16 = 2,
    Int32 = 3,
    Int64 = 4,
    UInt16 = 6,
    UInt32 = 7,
    UInt64 = 8,
    Float = 9,
    Double = 10,
    Boolean = 11,
    String = 12,
};

// A tag's datatype: its type's, or Double for a scaled tag (its engineering value).
DataType DataTypeOf(const BridgeTag& tag);

struct Names {
    std::string group, node;
};

// spBv1.0/GROUP/TYPE/NODE, or .../NODE/DEVICE for a device's messages.
std::string Topic(const Names& names, std::string_view type, std::string_view device = {});

// The store's counts, the node's own metrics Buffer/Waiting and Buffer/Dropped: the changes
// that wait for the broker, and those the store's bound dropped.
struct BufferCounts {
    std::uint64_t waiting = 0, dropped = 0;
};

// NBIRTH: bdSeq, Node Control/Rebirth (false) and the buffer's counts. Times are ms since
// 1970.
std::string NodeBirth(std::uint64_t bdSeq, std::uint64_t seq, std::uint64_t time,
                      BufferCounts counts);
// NDATA: the buffer's counts, changed.
std::string NodeData(BufferCounts counts, std::uint64_t seq, std::uint64_t time);
// NDEATH, the will: bdSeq alone.
std::string NodeDeath(std::uint64_t bdSeq, std::uint64_t time);
// DBIRTH: every tag, with its current reading where there is one (null where not).
std::string DeviceBirth(const Device& device, const std::vector<std::optional<Reading>>& current,
                        std::uint64_t seq, std::uint64_t time);
// DDATA: the tags that changed, each with its reading and its own time; historical for
// changes that waited while the broker was away.
struct Change {
    std::size_t tag;
    Reading reading;
    std::uint64_t time;
};
std::string DeviceData(const Device& device, const std::vector<Change>& changes, std::uint64_t seq,
                       std::uint64_t time, bool historical);
// DDEATH.
std::string DeviceDeath(std::uint64_t seq, std::uint64_t time);
// A message kept for later, numbered and timed as it is sent; its metrics keep their times.
std::string Restamped(std::string_view payload, std::uint64_t seq, std::uint64_t time);

// What a DCMD asks: each metric by its name with its value as write takes it (1, -2, 1.5,
// a text); none when the payload is no Sparkplug payload.
std::vector<std::pair<std::string, std::string>> CommandValues(std::string_view payload);

// What an NCMD asks: true for Node Control/Rebirth set true.
bool AsksRebirth(std::string_view payload);

}  // namespace plcmodbus::bridge::sparkplug
