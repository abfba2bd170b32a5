// Read and write plans carried out over a requester, request by request, into one result
// per tag or write item.
#pragma once

#include <chrono>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/plan.h"
#include "protocol/value.h"
#include "wire/link.h"

namespace plcmodbus::wire {

struct TagResult {
    std::optional<protocol::Value> value;      // a read's, when the device gave it
    std::vector<std::uint16_t> entities = {};  // ... and the registers (or bit) it came from
    std::string error;
    Outcome outcome = Outcome::Stopped;          // Stopped: not carried out
    std::chrono::system_clock::time_point at{};  // a read's: when its answer (or failure) came

    // The device sent an answer to it, good or bad.
    bool answered() const { return Answered(outcome); }
};

// Reads every tag by the plan. A merged request refused with exception 2 is asked again in
// its unmerged parts, so one missing register fails only its own tag. While the device has
// never answered, the first request that gets no answer ends the reading: every tag left
// gets its error, and a device that is not there costs one timeout, not one per request.
// A stop ends the reading at once, and the tags not yet read keep neither value nor error.
std::vector<TagResult> ReadTags(Requester& link, std::span<const protocol::Tag> tags,
                                std::span<const protocol::ReadRequest> plan);

// Carries out a write plan; the results are per write item. Stops as reads do when the
// device has never answered.
std::vector<TagResult> WriteItems(Requester& link, std::span<const protocol::WriteRequest> plan,
                                  std::size_t itemCount);

}  // namespace plcmodbus::wire
