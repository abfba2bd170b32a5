#include "bridge/device_loop.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "bridge/topics.h"
#include "protocol/target.h"
#include "report/timestamp.h"

namespace plcmodbus::bridge {

namespace {

using std::chrono::milliseconds;

std::string Seconds(milliseconds time) {
    const auto ms = time.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// The first reason a read gave, for the device's line in the log.
std::string FirstReason(const std::vector<Reading>& readings) {
    for (const Reading& r : readings)
        if (r.quality != Quality::Good) return r.reason;
    return "no answer";
}

}  // namespace

DeviceLoop::DeviceLoop(const Device& device, const MqttSettings& mqtt, DeviceLink& link,
                       Outlet& outlet, const Clock& clock, Log log)
    : device_(device),
      mqtt_(mqtt),
      link_(link),
      outlet_(outlet),
      clock_(clock),
      log_(std::move(log)),
      last_(device.tags.size()),
      pause_(device.intervalMs) {}

DeviceLoop::~DeviceLoop() { stop(); }

void DeviceLoop::start() {
    thread_ = std::thread([this] { run(); });
}

void DeviceLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    thread_.join();
    // Nothing is left claiming that the device is alive.
    outlet_.status(device_, false);
}

bool DeviceLoop::set(SetRequest request) {
    {
        std::lock_guard lock(mutex_);
        if (sets_.size() >= kMostSets) return false;
        sets_.push_back(std::move(request));
    }
    wake_.notify_all();
    return true;
}

void DeviceLoop::republish() {
    std::lock_guard lock(mutex_);
    if (online_) outlet_.status(device_, *online_);
    for (std::size_t i = 0; i < last_.size(); ++i)
        if (last_[i])
            outlet_.value(device_, device_.tags[i], last_[i]->reading, last_[i]->payload, false);
}

std::string DeviceLoop::describe() const {
    return "device " + device_.name + " (" + protocol::Describe(device_.target) + ")";
}

void DeviceLoop::run() {
    auto next = clock_.now();
    for (;;) {
        std::deque<SetRequest> sets;
        {
            std::unique_lock lock(mutex_);
            clock_.waitUntil(wake_, lock, next, [&] { return stopping_ || !sets_.empty(); });
            if (stopping_) return;
            sets.swap(sets_);
        }
        for (const SetRequest& request : sets) write(request);
        if (!sets.empty() && clock_.now() < next) {
            next = clock_.now();  // show what the writes did at once
            continue;
        }
        poll();
        const milliseconds interval(device_.intervalMs);
        next = std::max(next + (online_.value_or(false) ? interval : pause_), clock_.now());
    }
}

void DeviceLoop::poll() {
    const auto readings = link_.read();
    if (!readings) return;  // stopped
    const bool answered = link_.answered();
    const milliseconds interval(device_.intervalMs);
    // Tried again with a growing pause while the others go on.
    pause_ = answered || !link_.backsOff()
                 ? interval
                 : std::min<milliseconds>(pause_ * 2, milliseconds(kLongestBackoff));
    setOnline(answered, FirstReason(*readings), pause_);
    publishChanges(*readings, answered);
}

void DeviceLoop::setOnline(bool online, const std::string& why, milliseconds nextTry) {
    std::lock_guard lock(mutex_);
    if (online) {
        if (online_ != true) log_(describe() + ": online");
        offlineWhy_.clear();
    } else if (why != offlineWhy_) {
        log_(describe() + ": " + why +
             (link_.backsOff()
                  ? "; next try in " + Seconds(nextTry) + ", then at longer pauses up to " +
                        Seconds(milliseconds(kLongestBackoff))
                  : ""));
        offlineWhy_ = why;
    }
    if (online_ == online) return;
    online_ = online;
    outlet_.status(device_, online);
}

namespace {

// A change smaller than the tag's deadband, from the value last published: none. The
// deadband is in engineering units, as the values are.
bool WithinDeadband(const protocol::Tag& tag, const protocol::Value& published,
                    const protocol::Value& now) {
    if (!tag.engineering.deadband || !protocol::IsNumber(published) || !protocol::IsNumber(now))
        return false;
    const auto number = [](const protocol::Value& v) {
        return std::visit(
            [](const auto& x) -> double {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_arithmetic_v<T>)
                    return static_cast<double>(x);
                else
                    return 0.0;
            },
            v);
    };
    return std::fabs(number(now) - number(published)) < *tag.engineering.deadband;
}

}  // namespace

void DeviceLoop::publishChanges(const std::vector<Reading>& readings, bool answered) {
    const auto now = clock_.now();
    // Due at the poll nearest the heartbeat, not the one after it: polls come at the
    // interval, give or take a little.
    const auto heartbeat =
        std::chrono::seconds(mqtt_.heartbeatSeconds) - milliseconds(device_.intervalMs) / 2;
    const std::string polled = report::Timestamp(clock_.wallNow());
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < readings.size() && i < last_.size(); ++i) {
            const Reading& reading = readings[i];
            std::optional<Last>& last = last_[i];
            const bool sameQuality = last && last->reading.quality == reading.quality &&
                                     last->reading.reason == reading.reason;
            const bool sameValue =
                last && last->reading.value.has_value() == reading.value.has_value() &&
                (!reading.value || protocol::SameValue(*last->reading.value, *reading.value) ||
                 WithinDeadband(device_.tags[i].tag, *last->reading.value, *reading.value));
            const bool change = !sameQuality || !sameValue;
            if (!change && now - last->published < heartbeat) continue;
            // A tag of a device that answers tells its own failure once; the device's line
            // already tells one that does not answer at all.
            if (answered && !sameQuality && (last || reading.quality != Quality::Good)) {
                const BridgeTag& tag = device_.tags[i];
                log_(describe() + ": " + tag.name + " (" + tag.address + "): " +
                     (reading.quality == Quality::Good ? std::string("good again")
                                                       : reading.reason + "; no value published"));
            }
            // Stamped when its answer came, not when the whole poll ended.
            const std::string payload = ValuePayload(
                device_.tags[i], reading, reading.at ? report::Timestamp(*reading.at) : polled);
            last = Last{reading, payload, now};
            outlet_.value(device_, device_.tags[i], reading, payload, change);
        }
    }
    // On disk, when the broker is away, before the next poll: the lock is not held for it.
    outlet_.flush();
}

const BridgeTag* DeviceLoop::readOnlyUnder(std::size_t index) const {
    // A write is refused whole when any register it reaches is another tag's read-only one.
    const BridgeTag& written = device_.tags[index];
    for (const BridgeTag& other : device_.tags)
        if (&other != &written && other.tag.engineering.readOnly && other.tag.overlaps(written.tag))
            return &other;
    return nullptr;
}

void DeviceLoop::write(const SetRequest& request) {
    const BridgeTag& tag = device_.tags[request.tag];
    const auto waited = std::chrono::duration_cast<milliseconds>(clock_.now() - request.received);
    const milliseconds maxAge = std::chrono::seconds(mqtt_.setMaxAgeSeconds);
    std::string error;
    bool sent = false;
    std::string shown =
        request.payload.size() > 64 ? request.payload.substr(0, 64) + "..." : request.payload;
    if (waited > maxAge) {
        error = "too old: it waited " + Seconds(waited) + ", longer than set_max_age (" +
                Seconds(maxAge) + ")";
    } else if (const auto text = SetValueText(tag, request.payload); !text) {
        error = text.error();
    } else if (const auto* guarded = readOnlyUnder(request.tag)) {
        error = "it writes where " + guarded->name + " (" + guarded->address +
                ") lies, which is read-only (access=ro)";
    } else if (const auto entities = protocol::EncodeValue(tag.tag, *text); !entities) {
        error = entities.error();
    } else {
        shown = *text;
        sent = true;
        error = link_.write(request.tag, *entities);
    }
    log_("write from " + request.topic + ": " + device_.name + " " + tag.address + ":" + tag.type +
         " (" + tag.name + ") = " + shown + ": " +
         (error.empty() ? std::string("done") : (sent ? "failed: " : "refused: ") + error));
    outlet_.publish(
        {TagTopic(mqtt_, device_, tag) + "/set/result", SetResultPayload(error), false});
}

}  // namespace plcmodbus::bridge
