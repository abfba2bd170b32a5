#include "cli/bridge_link.h"

#include <memory>
#include <mutex>

#include "cli/reading_quality.h"
#include "wire/plans.h"

namespace plcmodbus::cli {

namespace {

std::optional<std::chrono::milliseconds> Drain(const protocol::LineSettings& line) {
    if (!line.drainMs) return std::nullopt;
    return std::chrono::milliseconds(*line.drainMs);
}

class WireDeviceLink : public bridge::DeviceLink {
public:
    WireDeviceLink(const bridge::Device& device, int stopFd)
        : link_(device.target, device.unit, std::chrono::milliseconds(device.line.timeoutMs),
                Drain(device.line), wire::LinkOptionsOf(device.line)) {
        for (const bridge::BridgeTag& t : device.tags) tags_.push_back(t.tag);
        plan_ = protocol::PlanReads(tags_, protocol::kDefaultMaxGap);
        link_.setStopFd(stopFd);
    }

    std::optional<std::vector<bridge::Reading> > read() override {
        const auto results = wire::ReadTags(link_, tags_, plan_);
        answered_ = false;
        std::vector<bridge::Reading> readings;
        readings.reserve(results.size());
        for (const wire::TagResult& r : results) {
            if (r.outcome == wire::Outcome::Stopped && !r.value) return std::nullopt;
            answered_ = answered_ || r.answered();
            if (r.value)
                readings.push_back({r.value, bridge::Quality::Good, "", r.entities, r.at});
            else
                readings.push_back({std::nullopt, QualityOf(r.outcome), r.error, {}, r.at});
        }
        return readings;
    }

    bool answered() const override { return answered_; }

    std::string write(std::size_t index, const std::vector<std::uint16_t>& entities) override {
        const std::vector<protocol::WriteItem> items{{index, entities}};
        const auto results =
            wire::WriteItems(link_, protocol::PlanWrites(tags_, items, false), items.size());
        return results.front().error;
    }

private:
    wire::Link link_;
    std::vector<protocol::Tag> tags_;
    std::vector<protocol::ReadRequest> plan_;
    bool answered_ = false;
};

}  // namespace

std::unique_ptr<bridge::DeviceLink> OpenBridgeLink(const bridge::Device& device, int stopFd) {
    return std::make_unique<WireDeviceLink>(device, stopFd);
}

bridge::Log ErrorLog(const Io& io) {
    auto lock = std::make_shared<std::mutex>();
    std::ostream* err = &io.err;
    return [lock, err](const std::string& line) {
        std::lock_guard guard(*lock);
        *err << "plc2modbus: " << line << '\n' << std::flush;
    };
}

}  // namespace plcmodbus::cli
