// A bridge without a broker or a device: a loop for each device over the link it is
// given, what it publishes when the broker (re)connects, and what it does with each message
// on a set topic. The command line gives it the devices' links and the broker's client.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/clock.h"
#include "bridge/config.h"
#include "bridge/device_loop.h"
#include "bridge/outlet.h"

namespace plcmodbus::bridge {

class BridgeEngine {
public:
    // One link for each of the config's devices, in its order.
    BridgeEngine(const BridgeConfig& config, std::vector<std::unique_ptr<DeviceLink> > links,
                 Outlet& outlet, const Clock& clock, Log log);

    void start();
    // Every device's loop ended, and every device's status offline.
    void stop();
    // The topics the bridge takes messages on.
    std::string setPattern() const;
    // For a broker that has just (re)connected: the bridge's status, discovery, and every
    // device's status and last values, all retained.
    void connected();
    // A message on a set topic. A retained one is never carried out: it is an old command
    // that a broker keeps, not one given now. Each set gets its answer on set/result.
    void received(const std::string& topic, const std::string& payload, bool retained);
    // A set of DEVICE's TAG that `from` asked (Sparkplug's DCMD topic): the same rules, the
    // same checks of write, and `from` in the log.
    void command(const std::string& device, const std::string& tag, const std::string& payload,
                 bool retained, const std::string& from);

private:
    // `from` refused, told in the log and on `resultTopic`.
    void refuse(const std::string& from, const std::string& resultTopic, const std::string& why);

    const BridgeConfig& config_;
    std::vector<std::unique_ptr<DeviceLink> > links_;
    Outlet& outlet_;
    const Clock& clock_;
    Log log_;
    std::vector<std::unique_ptr<DeviceLoop> > loops_;
    // DEVICE/TAG: its device's loop and the tag's place in it, made once.
    std::unordered_map<std::string, std::pair<DeviceLoop*, std::size_t> > targets_;
};

}  // namespace plcmodbus::bridge
