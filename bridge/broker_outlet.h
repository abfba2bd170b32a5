// The bridge's outlet to its broker: each value published retained on its tag's topic;
// a change the broker cannot take now kept in the backlog, to follow on the history topic
// once the broker is back. A change sent on a connection that was lost before the broker
// acknowledged it is kept too: it may arrive twice, never not at all.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "bridge/backlog.h"
#include "bridge/outlet.h"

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
    // Changes sent and not yet acknowledged that it remembers; past it the oldest is kept
    // in the backlog at once, as if its connection had been lost.
    static constexpr std::size_t kMostUnacknowledged = 10'000;

    // Without a backlog a change the broker cannot take is lost.
    BrokerOutlet(const MqttSettings& mqtt, Backlog* backlog) : mqtt_(mqtt), backlog_(backlog) {}
    void attach(Broker* broker) { broker_ = broker; }

    void value(const Device& device, const BridgeTag& tag, const Reading& reading,
               const std::string& payload, bool change) override;
    void status(const Device& device, bool online) override;
    void publish(const Message& message) override { send(message); }
    void flush() override;

private:
    struct Sent {
        unsigned session;
        int id;
        std::string topic, payload;
    };
    bool send(const Message& message);
    // What the broker acknowledged is forgotten; what went out on a lost connection is kept.
    void settle(Broker& broker);

    const MqttSettings& mqtt_;
    Backlog* backlog_;
    std::atomic<Broker*> broker_{nullptr};  // read by every device's thread
    std::mutex mutex_;
    std::deque<Sent> unacknowledged_;
};

}  // namespace plcmodbus::bridge
