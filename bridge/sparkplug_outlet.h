// The bridge's outlet in Sparkplug B: each poll's changes of a device as one DDATA, a device
// that comes online a DBIRTH with every current value, one that goes away a DDEATH, and on
// each connection the node's NBIRTH then every online device's DBIRTH; one seq, 0 to 255,
// over the node's messages after its NBIRTH. Nothing is retained.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge/broker_outlet.h"
#include "bridge/clock.h"
#include "bridge/sparkplug.h"

namespace plcmodbus::bridge {

class SparkplugOutlet : public Outlet {
public:
    SparkplugOutlet(const BridgeConfig& config, const Clock& clock);
    void attach(Broker* broker) { broker_ = broker; }

    // A connection: NBIRTH with `bdSeq`, then the DBIRTH of every device online.
    void connected(std::uint64_t bdSeq);

    void value(const Device& device, const BridgeTag& tag, const Reading& reading,
               const std::string& payload, bool change) override;
    void status(const Device& device, bool online) override;
    // JSON messages (discovery, a set's result) have no place in Sparkplug.
    void publish(const Message&) override {}
    void flush() override;

private:
    struct State {
        std::vector<std::optional<Reading>> current;
        std::vector<sparkplug::Change> pending;
        bool online = false;
        bool born = false;  // its DBIRTH went on this connection
    };
    std::uint64_t now() const;
    std::uint64_t nextSeq();  // the lock held
    void send(const std::string& type, const Device* device, const std::string& payload);
    void birth(const Device& device, State& state);  // the lock held

    const BridgeConfig& config_;
    const Clock& clock_;
    sparkplug::Names names_;
    std::atomic<Broker*> broker_{nullptr};
    std::mutex mutex_;
    std::map<const Device*, State> states_;
    std::uint64_t seq_ = 0;
};

}  // namespace plcmodbus::bridge
