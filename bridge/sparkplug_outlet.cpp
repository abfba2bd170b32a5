#include "bridge/sparkplug_outlet.h"

namespace plcmodbus::bridge {

SparkplugOutlet::SparkplugOutlet(const BridgeConfig& config, const Clock& clock)
    : config_(config), clock_(clock), names_{config.mqtt.group, config.mqtt.edgeNode} {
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

void SparkplugOutlet::send(const std::string& type, const Device* device,
                           const std::string& payload) {
    if (Broker* broker = broker_)
        broker->publish(sparkplug::Topic(names_, type, device ? device->name : ""), payload, false);
}

void SparkplugOutlet::birth(const Device& device, State& state) {
    send("DBIRTH", &device, sparkplug::DeviceBirth(device, state.current, nextSeq(), now()));
    state.pending.clear();  // the birth holds them
    state.born = true;
}

void SparkplugOutlet::connected(std::uint64_t bdSeq) {
    std::lock_guard lock(mutex_);
    seq_ = 0;
    send("NBIRTH", nullptr, sparkplug::NodeBirth(bdSeq, seq_, now()));
    for (const Device& device : config_.devices)
        if (State& state = states_[&device]; state.online)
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
    // A device that comes online is born at the end of its poll, with the poll's values.
    if (!online && state.born) send("DDEATH", &device, sparkplug::DeviceDeath(nextSeq(), now()));
    state.born = false;
}

void SparkplugOutlet::flush() {
    std::lock_guard lock(mutex_);
    for (const Device& device : config_.devices) {
        State& state = states_[&device];
        if (!state.online) continue;
        if (!state.born) {
            birth(device, state);
            continue;
        }
        if (state.pending.empty()) continue;
        send("DDATA", &device,
             sparkplug::DeviceData(device, state.pending, nextSeq(), now(), false));
        state.pending.clear();
    }
}

}  // namespace plcmodbus::bridge
