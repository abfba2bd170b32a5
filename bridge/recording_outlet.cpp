#include "bridge/recording_outlet.h"

#include "report/timestamp.h"

namespace plcmodbus::bridge {

void RecordingOutlet::failed(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (why.empty()) {
        if (failing_) log_("the recording works again");
        failing_ = false;
    } else if (!failing_) {
        failing_ = true;
        log_("the recording cannot keep changes: " + why);
    }
}

void RecordingOutlet::value(const Device& device, const BridgeTag& tag, const Reading& reading,
                            const std::string& payload, bool change) {
    inner_.value(device, tag, reading, payload, change);
    if (!change) return;
    const auto wall = reading.at.value_or(clock_.wallNow());  // when its answer came
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
    const auto added = writer_.add(
        history::Recorded(report::Timestamp(wall), micros, device.name, tag.name, tag.address,
                          history::RecordedType(tag.tag), tag.tag,
                          reading.value ? std::span<const std::uint16_t>(reading.entities)
                                        : std::span<const std::uint16_t>(),
                          std::string(QualityName(reading.quality))));
    if (!added) failed(added.error());
}

void RecordingOutlet::flush() {
    inner_.flush();
    const Result<void> done = writer_.commit();
    failed(done ? std::string() : done.error());
}

}  // namespace plcmodbus::bridge
