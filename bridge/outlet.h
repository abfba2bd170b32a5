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
    // Called from the devices' threads, at once.
    virtual void value(const Device& device, const BridgeTag& tag, const Reading& reading,
                       const std::string& payload) = 0;
    virtual void status(const Device& device, bool online) = 0;
    virtual void publish(const Message& message) = 0;
};

// One line a call, without its newline; called from any thread, at once.
using Log = std::function<void(const std::string& line)>;

}  // namespace plcmodbus::bridge
