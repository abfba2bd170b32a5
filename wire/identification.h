// Who a device is, asked over a requester: read device identification (43/14), request
// after request while the device says more follows, and report server id (17).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/identification.h"
#include "wire/link.h"

namespace plcmodbus::wire {

struct IdentificationRead {
    std::vector<protocol::DeviceObject> objects;
    bool answered = false;     // the device sent something, an exception included
    std::string problem;       // why the reading ended early, or a repetition; or nothing
    std::size_t repeated = 0;  // objects sent again, whose first value was kept
};

// Every object of the level, each once with its first value. A stream that does not move
// on ends it, with a problem; an object sent again is a problem too.
IdentificationRead ReadIdentification(Requester& link, protocol::IdentificationLevel level);

struct ServerIdRead {
    std::optional<protocol::ServerId> id;
    bool answered = false;
    std::string problem;
};

ServerIdRead ReadServerId(Requester& link);

}  // namespace plcmodbus::wire
