#include "bridge/unacknowledged.h"

#include "bridge/broker_outlet.h"

namespace plcmodbus::bridge {

void Unacknowledged::keep(const Sent& sent) {
    for (const Kept& change : sent.changes) backlog_.keep(change.topic, change.payload);
}

void Unacknowledged::sent(unsigned session, int id, std::vector<Kept> changes) {
    std::lock_guard lock(mutex_);
    sent_.push_back({session, id, std::move(changes)});
    if (sent_.size() > kMost) {
        keep(sent_.front());
        sent_.pop_front();
    }
}

void Unacknowledged::settle(Broker& broker) {
    std::lock_guard lock(mutex_);
    const unsigned session = broker.session();
    const bool connected = broker.ready();
    // Acknowledged: delivered (the client remembers the connection before the last). Not,
    // and its connection is lost, even if found again since: kept, to be sent again
    // (libmosquitto may deliver its own copy too).
    std::erase_if(sent_, [&](const Sent& s) {
        if (s.session + 1 >= session && broker.delivered(s.id)) return true;
        if (s.session == session && connected) return false;  // on its way
        keep(s);
        return true;
    });
}

}  // namespace plcmodbus::bridge
