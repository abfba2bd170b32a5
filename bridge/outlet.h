// Where a bridge's messages go (the broker, or rows on standard output), and where it says
// what changed in its state and what it wrote (standard error, the service's journal).
#pragma once

#include <functional>
#include <string>

#include "bridge/config.h"
#include "bridge/reading.h"
#include "bridge/topics.h"

namespace plcmodbus::bridge {

class Outlet {
public:
    virtual ~Outlet() = default;
    // Called from the devices' threads, at once. `change`: its value or quality is new;
    // otherwise it is the heartbeat's or a broker's that came back.
    virtual void value(const Device& device, const BridgeTag& tag, const Reading& reading,
                       const std::string& payload, bool change) = 0;
    virtual void status(const Device& device, bool online) = 0;
    virtual void publish(const Message& message) = 0;
    // A poll's values are all given: what must be kept of them is kept when it returns.
    virtual void flush() {}
};

// One line a call, without its newline; called from any thread, at once.
using Log = std::function<void(const std::string& line)>;

}  // namespace plcmodbus::bridge
