// The values of a list's tags that one heard exchange proves: what a good answer read, and
// what a write the device acknowledged wrote (functions 5, 6, 15 and 16), each tag that lies
// whole in the range. A request without its answer, an exception or a malformed answer
// proves none. Pure.
#pragma once

#include <span>
#include <vector>

#include "capture/heard.h"
#include "capture/traffic.h"
#include "protocol/pdu.h"

namespace plcmodbus::capture {

struct HeardValue {
    std::size_t tag;                      // its index in the list
    std::vector<std::uint16_t> entities;  // its registers, or its bit
};

std::vector<HeardValue> ValuesHeard(std::span<const NamedTag> tags, const Heard& heard);

// A heard answer checked against its heard request, as a client checks one: the values it
// read, its exception, or what is wrong with it. The exchange must have its answer.
protocol::Answer CheckHeardAnswer(const Heard& heard);

}  // namespace plcmodbus::capture
