#include "bridge/sparkplug_node.h"

namespace plcmodbus::bridge {

namespace {

std::uint64_t Milliseconds(const Clock& clock) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch())
            .count());
}

}  // namespace

SparkplugNode::SparkplugNode(const MqttSettings& mqtt, SparkplugOutlet& outlet,
                             BridgeEngine& engine, history::ChangeStore& store, const Clock& clock,
                             Log log)
    : names_{mqtt.group, mqtt.edgeNode},
      outlet_(outlet),
      engine_(engine),
      store_(store),
      clock_(clock),
      log_(std::move(log)) {}

std::pair<std::string, std::string> SparkplugNode::nextWill() {
    const auto kept = store_.counter("bdSeq");
    bdSeq_ = static_cast<std::uint64_t>(((kept ? *kept : 0) + 1) % 256);
    if (const auto set = store_.setCounter("bdSeq", static_cast<std::int64_t>(bdSeq_.load()));
        !set || !store_.commit())
        log_("the buffer cannot keep Sparkplug's bdSeq: it may repeat after a restart");
    // The will's time is unknown when it is set: none, which Sparkplug allows.
    return {sparkplug::Topic(names_, "NDEATH"), sparkplug::NodeDeath(bdSeq_, 0)};
}

std::vector<std::string> SparkplugNode::commandTopics() const {
    return {sparkplug::Topic(names_, "NCMD"), sparkplug::Topic(names_, "DCMD", "+")};
}

void SparkplugNode::connected() { outlet_.connected(bdSeq_); }

void SparkplugNode::received(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == sparkplug::Topic(names_, "NCMD")) {
        if (!sparkplug::AsksRebirth(payload)) return;
        if (retained) return log_("a retained rebirth on " + topic + " is never obeyed");
        log_("rebirth asked on " + topic);
        return outlet_.connected(bdSeq_);
    }
    const std::string any = sparkplug::Topic(names_, "DCMD", "+");
    const std::string prefix = any.substr(0, any.size() - 1);
    if (!topic.starts_with(prefix)) return;
    const std::string device = topic.substr(prefix.size());
    const auto values = sparkplug::CommandValues(payload);
    if (values.empty()) log_("DCMD on " + topic + " has no metric with a value: nothing written");
    for (const auto& [name, value] : values) engine_.command(device, name, value, retained, topic);
}

std::pair<std::string, std::string> SparkplugNode::lastWord() const {
    return {sparkplug::Topic(names_, "NDEATH"), sparkplug::NodeDeath(bdSeq_, Milliseconds(clock_))};
}

}  // namespace plcmodbus::bridge
