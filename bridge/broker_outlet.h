// The bridge's outlet to its broker: each value published retained on its tag's topic;
// a change the broker cannot take now kept in the backlog, to follow on the history topic
// once the broker is back, on the tag's history topic. A change sent on a connection that was
// lost before the broker acknowledged it is kept too.
#pragma once

#include <atomic>
#include <optional>

#include "bridge/backlog.h"
#include "bridge/outlet.h"
#include "bridge/unacknowledged.h"

namespace plcmodbus::bridge {

// The broker's client, as the bridge uses it; the command line hands over its MQTT client.
class Broker : public HistorySender {
public:
    // QoS 1; false when the broker is not there (nothing is queued for it).
    virtual bool publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    // The same, numbered for delivered(); 0 when it was not sent.
    virtual int publishTracked(const std::string& topic, const std::string& payload,
                               bool retain) = 0;
};

class BrokerOutlet : public Outlet {
public:
    // Without a backlog a change the broker cannot take is lost.
    BrokerOutlet(const MqttSettings& mqtt, Backlog* backlog);
    void attach(Broker* broker) { broker_ = broker; }

    void value(const Device& device, const BridgeTag& tag, const Reading& reading,
               const std::string& payload, bool change) override;
    void status(const Device& device, bool online) override;
    void publish(const Message& message) override { send(message); }
    void flush() override;

private:
    bool send(const Message& message);

    const MqttSettings& mqtt_;
    Backlog* backlog_;
    std::atomic<Broker*> broker_{nullptr};          // read by every device's thread
    std::optional<Unacknowledged> unacknowledged_;  // with a backlog
};

}  // namespace plcmodbus::bridge
