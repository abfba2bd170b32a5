#include "bridge/bridge_engine.h"

#include "bridge/topics.h"

namespace plcmodbus::bridge {

namespace {

constexpr std::string_view kSet = "/set";

// The levels of TOPIC/DEVICE/TAG/set after the prefix: DEVICE and TAG.
std::pair<std::string, std::string> DeviceAndTag(const std::string& topic, std::size_t prefix) {
    const std::string inner = topic.substr(prefix, topic.size() - prefix - kSet.size());
    const auto slash = inner.find('/');
    if (slash == std::string::npos) return {inner, ""};
    return {inner.substr(0, slash), inner.substr(slash + 1)};
}

}  // namespace

BridgeEngine::BridgeEngine(const BridgeConfig& config,
                           std::vector<std::unique_ptr<DeviceLink> > links, Outlet& outlet,
                           const Clock& clock, Log log)
    : config_(config),
      links_(std::move(links)),
      outlet_(outlet),
      clock_(clock),
      log_(std::move(log)) {
    for (std::size_t d = 0; d < config_.devices.size() && d < links_.size(); ++d) {
        const Device& device = config_.devices[d];
        loops_.push_back(
            std::make_unique<DeviceLoop>(device, config_.mqtt, *links_[d], outlet_, clock_, log_));
        for (std::size_t i = 0; i < device.tags.size(); ++i)
            targets_[device.name + "/" + device.tags[i].name] = {loops_.back().get(), i};
    }
}

void BridgeEngine::start() {
    for (const auto& loop : loops_) loop->start();
}

void BridgeEngine::stop() {
    for (const auto& loop : loops_) loop->stop();
}

std::string BridgeEngine::setPattern() const { return config_.mqtt.topic + "/+/+/set"; }

void BridgeEngine::connected() {
    outlet_.publish({BridgeStatusTopic(config_.mqtt), "online", true});
    for (const auto& loop : loops_) {
        for (const Message& m : DiscoveryMessages(config_.mqtt, loop->device())) outlet_.publish(m);
        loop->republish();
    }
}

void BridgeEngine::refuse(const std::string& from, const std::string& resultTopic,
                          const std::string& why) {
    log_("set from " + from + " refused: " + why);
    outlet_.publish({resultTopic + "/result", SetResultPayload(why), false});
}

void BridgeEngine::received(const std::string& topic, const std::string& payload, bool retained) {
    const std::string prefix = config_.mqtt.topic + "/";
    if (!topic.starts_with(prefix) || !topic.ends_with(kSet) ||
        topic.size() < prefix.size() + kSet.size())
        return;
    const auto [device, tag] = DeviceAndTag(topic, prefix.size());
    command(device, tag, payload, retained, topic);
}

void BridgeEngine::command(const std::string& device, const std::string& tag,
                           const std::string& payload, bool retained, const std::string& from) {
    const std::string resultTopic =
        config_.mqtt.topic + "/" + device + "/" + tag + std::string(kSet);
    const auto found = targets_.find(device + "/" + tag);
    if (found == targets_.end()) {
        for (const Device& d : config_.devices)
            if (d.name == device)
                return refuse(from, resultTopic, "no tag " + tag + " in device " + device);
        return refuse(from, resultTopic, "no device " + device);
    }
    if (retained)
        return refuse(from, resultTopic,
                      "a retained set is never carried out: it may be an old command; publish "
                      "it without retain");
    // Too big to be a value: refused before it is kept or parsed.
    if (const auto tooBig = SizeRefusal(payload)) return refuse(from, resultTopic, *tooBig);
    auto [loop, index] = found->second;
    if (!loop->set({index, payload, from, clock_.now()}))
        refuse(from, resultTopic,
               "the device has " + std::to_string(DeviceLoop::kMostSets) + " sets waiting already");
}

}  // namespace plcmodbus::bridge
