#include "bridge/sparkplug_outlet.h"

namespace plcmodbus::bridge {

SparkplugOutlet::SparkplugOutlet(const BridgeConfig& config, const Clock& clock, Backlog* backlog)
    : config_(config),
      clock_(clock),
      backlog_(backlog),
      names_{config.mqtt.group, config.mqtt.edgeNode} {
    if (backlog_) unacknowledged_.emplace(*backlog_);
    for (const Device& device : config_.devices)
        states_[&device].current.assign(device.tags.size(), std::nullopt);
}

std::uint64_t SparkplugOutlet::now() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch())
            .count());
}

std::uint64_t SparkplugOutlet::nextSeq() {
    seq_ = (seq_ + 1) % 256;
    return seq_;
}

Broker* SparkplugOutlet::born() const {
    Broker* broker = broker_;
    return broker && broker->session() == nodeSession_ ? broker : nullptr;
}

bool SparkplugOutlet::send(const std::string& type, const Device* device,
                           const std::string& payload) {
    Broker* broker = born();
    return broker && broker->publish(sparkplug::Topic(names_, type, device ? device->name : ""),
                                     payload, false);
}

void SparkplugOutlet::birth(const Device& device, State& state) {
    state.born =
        send("DBIRTH", &device, sparkplug::DeviceBirth(device, state.current, nextSeq(), now()));
    if (state.born) state.pending.clear();  // the birth holds them
}

void SparkplugOutlet::connected(std::uint64_t bdSeq) {
    std::lock_guard lock(mutex_);
    seq_ = 0;
    if (Broker* broker = broker_) nodeSession_ = broker->session();
    countsChanged_ = false;
    if (backlog_) {  // now, not as last told (at most once a second)
        const auto [waiting, dropped] = backlog_->counts();
        waiting_ = waiting;
        dropped_ = dropped;
    }
    send("NBIRTH", nullptr, sparkplug::NodeBirth(bdSeq, seq_, now(), {waiting_, dropped_}));
    // A device in the middle of its first poll is born at its end.
    for (const Device& device : config_.devices)
        if (State& state = states_[&device]; state.polled)
            birth(device, state);
        else
            state.born = false;
}

void SparkplugOutlet::value(const Device& device, const BridgeTag& tag, const Reading& reading,
                            const std::string&, bool change) {
    std::lock_guard lock(mutex_);
    State& state = states_[&device];
    const auto index = static_cast<std::size_t>(&tag - device.tags.data());
    if (index >= state.current.size()) return;
    state.current[index] = reading;
    if (change) state.pending.push_back({index, reading, now()});
}

void SparkplugOutlet::status(const Device& device, bool online) {
    std::lock_guard lock(mutex_);
    State& state = states_[&device];
    if (state.online == online) return;
    state.online = online;
    state.polled = false;
    // A device that comes online is born at the end of its poll, with the poll's values.
    if (!online && state.born) send("DDEATH", &device, sparkplug::DeviceDeath(nextSeq(), now()));
    state.born = false;
}

std::vector<Unacknowledged::Kept> SparkplugOutlet::kept(const Device& device,
                                                        const State& state) const {
    std::vector<Unacknowledged::Kept> changes;
    const std::string topic = sparkplug::Topic(names_, "DDATA", device.name);
    for (const sparkplug::Change& change : state.pending)
        changes.push_back({topic, sparkplug::DeviceData(device, {change}, 0, change.time, true)});
    return changes;
}

void SparkplugOutlet::data(const Device& device, State& state) {
    // Only after its birth on this connection: a host that sees data first asks a rebirth.
    Broker* broker = state.born ? born() : nullptr;
    const unsigned session = broker ? broker->session() : 0;
    const int id =
        broker ? broker->publishTracked(
                     sparkplug::Topic(names_, "DDATA", device.name),
                     sparkplug::DeviceData(device, state.pending, nextSeq(), now(), false), false)
               : 0;
    if (backlog_ && id == 0) {
        // What went out before it and is lost with the connection goes first, in order.
        if (Broker* any = broker_) unacknowledged_->settle(*any);
        for (const auto& change : kept(device, state)) backlog_->keep(change.topic, change.payload);
    } else if (backlog_) {
        unacknowledged_->sent(session, id, kept(device, state));
    }
    state.pending.clear();
}

void SparkplugOutlet::bufferCounts(std::size_t waiting, std::uint64_t dropped) {
    waiting_ = waiting;
    dropped_ = dropped;
    countsChanged_ = true;
}

void SparkplugOutlet::flush() {
    std::unique_lock lock(mutex_);
    if (countsChanged_.exchange(false))
        send("NDATA", nullptr, sparkplug::NodeData({waiting_, dropped_}, nextSeq(), now()));
    for (const Device& device : config_.devices) {
        State& state = states_[&device];
        // An offline device's last word is its DDEATH: its values went bad with it.
        if (!state.online) {
            state.pending.clear();
            continue;
        }
        state.polled = true;
        if (!state.born) birth(device, state);
        // Not born (the broker is away): its changes are kept, as history.
        if (!state.pending.empty()) data(device, state);
    }
    lock.unlock();  // the backlog tells its counts while it commits
    if (!backlog_) return;
    if (Broker* broker = broker_) unacknowledged_->settle(*broker);
    backlog_->commit();
}

bool SparkplugOutlet::ready() const {
    Broker* broker = broker_;
    return broker && broker->ready();
}

unsigned SparkplugOutlet::session() const {
    Broker* broker = broker_;
    return broker ? broker->session() : 0;
}

int SparkplugOutlet::send(const std::string& topic, const std::string& payload) {
    std::lock_guard lock(mutex_);  // its seq in the order the broker gets them
    Broker* broker = born();
    return broker ? broker->publishTracked(topic, sparkplug::Restamped(payload, nextSeq(), now()),
                                           false)
                  : 0;
}

bool SparkplugOutlet::delivered(int id) {
    Broker* broker = broker_;
    return broker && broker->delivered(id);
}

}  // namespace plcmodbus::bridge
