#include "view/recording_links.h"

#include <charconv>
#include <set>

namespace plcmodbus::view {

namespace {

std::optional<protocol::Value> ValueOf(const protocol::Tag& tag, const std::string& text) {
    if (tag.isBit()) {
        const auto bit = protocol::ParseBit(text);
        return bit ? std::optional<protocol::Value>(*bit) : std::nullopt;
    }
    const ValueType type = tag.type.type;
    if (type == ValueType::String) return protocol::Text{text};
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (type == ValueType::Hex) {
        unsigned word = 0;
        if (text.starts_with("0x") && std::from_chars(begin + 2, end, word, 16).ptr == end &&
            word <= 0xFFFF)
            return protocol::HexWord{static_cast<std::uint16_t>(word)};
        return std::nullopt;
    }
    // A whole number stays one (a scaled value without decimals too); any other a double.
    std::int64_t whole = 0;
    if (std::from_chars(begin, end, whole).ptr == end)
        return whole < 0 ? protocol::Value(whole)
                         : protocol::Value(static_cast<std::uint64_t>(whole));
    std::uint64_t big = 0;
    if (std::from_chars(begin, end, big).ptr == end) return big;
    double number = 0;
    if (std::from_chars(begin, end, number).ptr == end) {
        if (type == ValueType::F32 && !tag.engineering.scaled()) return static_cast<float>(number);
        return number;
    }
    return std::nullopt;
}

}  // namespace

// One device of the recording, read at the replay's time.
class RecordingLink : public bridge::DeviceLink {
public:
    RecordingLink(RecordingLinks& links, std::size_t device) : links_(links), device_(device) {}
    std::optional<std::vector<bridge::Reading>> read() override { return links_.read(device_); }
    bool answered() const override { return true; }
    std::string write(std::size_t, const std::vector<std::uint16_t>&) override {
        return "a recording plays back: nothing is written to it";
    }

private:
    RecordingLinks& links_;
    std::size_t device_;
};

bridge::Reading RecordedReading(const protocol::Tag& tag, const history::RecordedChange& change) {
    if (!change.value) {
        const auto quality = report::QualityNamed(change.quality);
        return {
            std::nullopt,
            quality && *quality != report::Quality::Good ? *quality : report::Quality::Malformed,
            "recorded as " + change.quality};
    }
    if (auto value = ValueOf(tag, *change.value))
        return {std::move(*value), bridge::Quality::Good, ""};
    return {std::nullopt, bridge::Quality::Malformed,
            "the recording's value " + *change.value + " is no " + change.type};
}

RecordingLinks::RecordingLinks(bridge::BridgeConfig config, Recorded recorded,
                               std::unique_ptr<history::RecordingPlayer> player)
    : config_(std::move(config)),
      recorded_(std::move(recorded)),
      player_(std::move(player)),
      start_(std::chrono::steady_clock::now()) {}

Result<std::unique_ptr<RecordingLinks>> RecordingLinks::Open(const std::string& path, double speed,
                                                             bool loop, int intervalMs) {
    auto reader = history::RecordingReader::Open(path);
    if (!reader) return Failure{reader.error()};
    const auto tags = (*reader)->tags();
    if (!tags) return Failure{tags.error()};
    bridge::BridgeConfig config;
    Recorded recorded;
    std::set<std::string> names;
    for (const history::RecordedChange& t : *tags) {
        const auto tag = protocol::ParseTag(t.address + ":" + t.type);
        if (!tag) continue;  // a device's own register by its map, without a PLC address
        const std::string device = bridge::TopicLevel(t.device), name = bridge::TopicLevel(t.tag);
        if (!names.insert(device + "/" + name).second) continue;  // the first type it had
        std::size_t d = 0;
        while (d < config.devices.size() && config.devices[d].name != device) ++d;
        if (d == config.devices.size()) {
            config.devices.emplace_back();
            config.devices.back().name = device;
            config.devices.back().intervalMs = intervalMs;
            recorded.emplace_back();
        }
        config.devices[d].tags.push_back({*tag, t.address, t.type, name});
        recorded[d].emplace_back(t.device, t.tag);
    }
    if (config.devices.empty()) return Failure{path + " holds no change of a tag at a PLC address"};
    return std::unique_ptr<RecordingLinks>(new RecordingLinks(
        std::move(config), std::move(recorded),
        std::make_unique<history::RecordingPlayer>(std::move(*reader), speed, loop)));
}

std::unique_ptr<bridge::DeviceLink> RecordingLinks::link(std::size_t index) {
    return std::make_unique<RecordingLink>(*this, index);
}

std::vector<bridge::Reading> RecordingLinks::read(std::size_t index) {
    std::lock_guard lock(mutex_);
    const bridge::Device& device = config_.devices[index];
    const auto played = player_->advance(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start_));
    std::vector<bridge::Reading> readings;
    for (std::size_t t = 0; t < device.tags.size(); ++t) {
        if (!played) {
            readings.push_back({std::nullopt, bridge::Quality::Malformed, played.error()});
            continue;
        }
        const auto& [recordedDevice, recordedTag] = recorded_[index][t];
        const history::RecordedChange* change = player_->current(recordedDevice, recordedTag);
        readings.push_back(change ? RecordedReading(device.tags[t].tag, *change)
                                  : bridge::Reading{std::nullopt, bridge::Quality::Stale,
                                                    "not in the recording yet"});
    }
    return readings;
}

}  // namespace plcmodbus::view
