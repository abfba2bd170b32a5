// Rows of a capture file in the order of their requests: a finished transaction waits until
// every one that began before it has finished too. Bounded: when kMostHeld rows wait, the
// caller ends the oldest open transaction (its wait runs out).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "capture/heard.h"

namespace plcmodbus::capture {

class RequestOrder {
public:
    static constexpr std::size_t kMostHeld = 65536;

    // Takes what finished; moves to `ready`, in order, all that began before `oldestOpen`
    // (all of it when none is open).
    void add(std::vector<Heard>& finished, std::optional<std::uint64_t> oldestOpen,
             std::vector<Heard>& ready);
    bool full() const { return held_.size() >= kMostHeld; }

private:
    std::multimap<std::uint64_t, Heard> held_;
};

}  // namespace plcmodbus::capture
