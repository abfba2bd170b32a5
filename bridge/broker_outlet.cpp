#include "bridge/broker_outlet.h"

namespace plcmodbus::bridge {

BrokerOutlet::BrokerOutlet(const MqttSettings& mqtt, Backlog* backlog)
    : mqtt_(mqtt), backlog_(backlog) {
    if (backlog_) unacknowledged_.emplace(*backlog_);
}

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
    Unacknowledged::Kept kept{HistoryTopic(topic), payload};
    if (id == 0) {
        // What went out before it and is lost with the connection goes first, in order.
        if (broker) unacknowledged_->settle(*broker);
        return backlog_->keep(kept.topic, kept.payload);
    }
    unacknowledged_->sent(session, id, {std::move(kept)});
}

void BrokerOutlet::status(const Device& device, bool online) {
    send({DeviceStatusTopic(mqtt_, device), online ? "online" : "offline", true});
}

void BrokerOutlet::flush() {
    if (!backlog_) return;
    if (Broker* broker = broker_) unacknowledged_->settle(*broker);
    backlog_->commit();
}

}  // namespace plcmodbus::bridge
