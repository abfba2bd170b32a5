// What the heard traffic means in PLC terms: each exchange's function, numbers, addresses
// and values (decoded by the tag list's types and byte orders, with their names), what is
// wrong with it in the words of the tag check, and over the whole run the latency of each
// unit, the use of each variable and those nobody touched. Pure.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "capture/heard.h"
#include "protocol/request.h"
#include "protocol/value.h"

namespace plcmodbus::capture {

struct NamedTag {
    protocol::Tag tag;
    std::string listed;  // as the tag list gives it: "%MD0:f32"
    std::string name;    // empty when it has none
};

// One exchange as its row shows it.
struct Meaning {
    std::string function;  // "03"; empty for bytes that are no frame
    std::string number;    // "2049-2050"
    std::string address;   // "%QW0..%QW1"
    std::string value;     // "Speed=1450.5, Count=3"; without tags "1234 5678"
    std::string error;     // the exception, "no answer", a bad answer, or why the bytes are none
    std::vector<std::string> findings;  // "cuts-tag: ...", with tags only
};

// Latencies in buckets 1 % wide, so that a long run keeps a fixed size.
class LatencyHistogram {
public:
    void add(Micros latency);
    std::size_t count() const { return count_; }
    // The latency below which `share` of them lie (within 1 %); 0 when there are none.
    Micros quantile(double share) const;

private:
    static constexpr std::size_t kBuckets = 2048;  // up to about 10 minutes
    std::array<std::uint32_t, kBuckets> buckets_{};
    std::size_t count_ = 0;
};

// A duration in milliseconds as rows and summaries write it: "0.123".
std::string MillisecondsText(Micros t);

class Traffic {
public:
    // After this many exceptions in a row to the same request, a finding says so.
    static constexpr unsigned kRepeatedExceptions = 3;

    explicit Traffic(std::vector<NamedTag> tags);

    Meaning hear(const Heard& heard);
    // At the end: the counts, per unit the latency median and 99th percentile, per variable
    // how often it was read and written and its last value, and those nobody touched.
    std::vector<std::string> summary() const;

private:
    struct Use {
        std::size_t reads = 0, writes = 0;
        std::vector<std::uint16_t> last;  // its entities last heard; formatted at the end
    };
    struct UnitStats {
        std::size_t requests = 0, answers = 0;
        LatencyHistogram latency;
    };
    // The tags of the list that overlap `count` entities of `table` from `wire`, in the
    // list's order: looked up in the index, so that a transaction costs the tags it
    // touches, not the list's length.
    const std::vector<std::size_t>& touching(ModbusTable table, unsigned wire, unsigned count);
    std::string valuesOf(const protocol::RequestSummary& s, std::span<const std::uint16_t> values);
    std::string rangeOf(ModbusTable table, unsigned wire, unsigned count,
                        std::string& address) const;
    void maskWrite(const Heard& heard, const protocol::RequestSummary& s, Meaning& meaning);
    bool readWrite(const Heard& heard, Meaning& meaning);
    void findings(const protocol::RequestSummary& s, Meaning& meaning);

    // A tag of the index: where it starts, and its place in the list.
    struct Start {
        unsigned wire;
        std::size_t tag;
        bool operator<(const Start& other) const {
            return wire != other.wire ? wire < other.wire : tag < other.tag;
        }
    };
    struct TableIndex {
        std::vector<Start> starts;  // sorted
        unsigned widest = 0;        // entities of its widest tag
    };

    std::vector<NamedTag> tags_;
    std::array<TableIndex, 5> index_;   // by ModbusTable (1 to 4)
    std::vector<std::size_t> touched_;  // touching()'s answer, kept to spare its memory
    std::vector<Use> use_;              // per tag
    std::map<std::pair<std::string, int>, UnitStats> units_;  // by server and unit
    std::map<std::string, unsigned> exceptionsInARow_;        // by server, unit and request
    std::size_t requests_ = 0, answered_ = 0, late_ = 0, unanswered_ = 0, broadcasts_ = 0;
    std::size_t malformed_ = 0, orphans_ = 0, problems_ = 0;
};

}  // namespace plcmodbus::capture
