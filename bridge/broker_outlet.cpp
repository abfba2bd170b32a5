#include "bridge/broker_outlet.h"

namespace plcmodbus::bridge {

bool BrokerOutlet::send(const Message& message) {
    Broker* broker = broker_;
    return broker && broker->publish(message.topic, message.payload, message.retain);
}

void BrokerOutlet::value(const Device& device, const BridgeTag& tag, const Reading&,
                         const std::string& payload, bool change) {
    const std::string topic = TagTopic(mqtt_, device, tag);
    // A heartbeat, or a value given again to a broker that came back, is no change to keep.
    if (!change || !backlog_) {
        send({topic, payload, true});
        return;
    }
    Broker* broker = broker_;
    const unsigned session = broker ? broker->session() : 0;
    const int id = broker ? broker->publishTracked(topic, payload, true) : 0;
    if (id == 0) {
        // What went out before it and is lost with the connection goes first, in order.
        if (broker) settle(*broker);
        return backlog_->keep(topic, payload);
    }
    std::lock_guard lock(mutex_);
    unacknowledged_.push_back({session, id, topic, payload});
    if (unacknowledged_.size() > kMostUnacknowledged) {
        backlog_->keep(unacknowledged_.front().topic, unacknowledged_.front().payload);
        unacknowledged_.pop_front();
    }
}

void BrokerOutlet::settle(Broker& broker) {
    std::lock_guard lock(mutex_);
    const unsigned session = broker.session();
    const bool connected = broker.ready();
    // Acknowledged: delivered (the client remembers the connection before the last). Not,
    // and its connection is lost, even if found again since: kept, to be sent again
    // (libmosquitto may deliver its own copy too).
    std::erase_if(unacknowledged_, [&](const Sent& s) {
        if (s.session + 1 >= session && broker.delivered(s.id)) return true;
        if (s.session == session && connected) return false;  // on its way
        backlog_->keep(s.topic, s.payload);
        return true;
    });
}

void BrokerOutlet::status(const Device& device, bool online) {
    send({DeviceStatusTopic(mqtt_, device), online ? "online" : "offline", true});
}

void BrokerOutlet::flush() {
    if (!backlog_) return;
    if (Broker* broker = broker_) settle(*broker);
    backlog_->commit();
}

}  // namespace plcmodbus::bridge
