#include "view/heard_links.h"

#include <set>

#include "capture/heard_values.h"
#include "capture/packet.h"
#include "history/recording.h"

namespace plcmodbus::view {

// The traffic's one device: it answers while it is heard, and nothing is written to it.
class HeardLink : public bridge::DeviceLink {
public:
    explicit HeardLink(HeardLinks& links) : links_(links) {}
    std::optional<std::vector<bridge::Reading>> read() override {
        answered_ = links_.heardLately();
        return links_.read();
    }
    bool answered() const override { return answered_; }
    std::string write(std::size_t, const std::vector<std::uint16_t>&) override {
        return "the view only listens to the traffic: nothing is written";
    }
    bool backsOff() const override { return false; }

private:
    HeardLinks& links_;
    bool answered_ = false;
};

HeardLinks::HeardLinks(const std::string& name, std::vector<capture::NamedTag> tags, int intervalMs,
                       capture::TcpSniffSettings settings, Clock clock)
    : tags_(std::move(tags)),
      clock_(std::move(clock)),
      stale_(std::chrono::milliseconds(intervalMs) * kStaleIntervals),
      sniffer_(settings),
      latest_(tags_.size()) {
    bridge::Device device;
    device.name = bridge::TopicLevel(name);
    device.intervalMs = intervalMs;
    device.target = protocol::TcpTarget{name, std::to_string(settings.port)};
    std::set<std::string> levels = bridge::DeviceLevels();
    for (const capture::NamedTag& t : tags_)
        device.tags.push_back(
            {t.tag, std::string(protocol::ItemPlace(t.listed)), history::RecordedType(t.tag),
             bridge::UniqueTopicLevel(t.name.empty() ? t.listed : t.name, levels)});
    config_.devices.push_back(std::move(device));
}

std::unique_ptr<bridge::DeviceLink> HeardLinks::link() {
    return std::make_unique<HeardLink>(*this);
}

void HeardLinks::packet(capture::Micros time, int linkType, std::span<const std::uint8_t> bytes) {
    const auto link = capture::LinkTypeOf(linkType);
    if (!link) {
        if (!unknownLink_) {
            std::lock_guard lock(mutex_);
            notes_.push_back("the capture's link type " + std::to_string(linkType) +
                             " is not one view reads");
        }
        unknownLink_ = true;
        return;
    }
    if (const auto segment = capture::DecodeSegment(*link, bytes)) {
        sniffer_.segment(time, *segment, heard_);
        sniffer_.expire(time, heard_);
    }
    hear(heard_);
    heard_.clear();
}

void HeardLinks::idle(capture::Micros now) {
    sniffer_.expire(now, heard_);
    hear(heard_);
    heard_.clear();
}

void HeardLinks::hear(const std::vector<capture::Heard>& heard) {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    for (std::string& note : sniffer_.takeNotes()) notes_.push_back(std::move(note));
    for (const capture::Heard& h : heard) {
        if (h.problem.empty() && h.answer) lastHeard_ = now;
        for (capture::HeardValue& v : capture::ValuesHeard(tags_, h))
            latest_[v.tag] = {std::move(v.entities), now};
    }
}

std::vector<std::string> HeardLinks::takeNotes() {
    std::lock_guard lock(mutex_);
    return std::exchange(notes_, {});
}

bool HeardLinks::heardLately() {
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    return lastHeard_ && now - *lastHeard_ < stale_;
}

std::vector<bridge::Reading> HeardLinks::read() {
    const auto now = clock_();
    const std::string stale = "not heard for " + std::to_string(kStaleIntervals) + " intervals";
    std::lock_guard lock(mutex_);
    std::vector<bridge::Reading> readings;
    readings.reserve(tags_.size());
    for (std::size_t t = 0; t < tags_.size(); ++t) {
        const Latest& latest = latest_[t];
        if (!latest.entities) {
            readings.push_back({std::nullopt, bridge::Quality::Stale, "not heard yet"});
            continue;
        }
        if (now - latest.at >= stale_) {
            readings.push_back({std::nullopt, bridge::Quality::Stale, stale});
            continue;
        }
        auto value = protocol::DecodeValue(tags_[t].tag, *latest.entities);
        if (value)
            readings.push_back({std::move(*value), bridge::Quality::Good, "", *latest.entities});
        else
            readings.push_back({std::nullopt, bridge::Quality::Malformed, "cannot be decoded"});
    }
    return readings;
}

}  // namespace plcmodbus::view
