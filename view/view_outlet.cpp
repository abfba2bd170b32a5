#include "view/view_outlet.h"

#include <nlohmann/json.hpp>

#include "bridge/topics.h"

namespace plcmodbus::view {

ViewOutlet::ViewOutlet(const bridge::BridgeConfig& config, ViewState& state)
    : config_(config), state_(state) {
    for (std::size_t d = 0; d < config_.devices.size(); ++d) {
        const bridge::Device& device = config_.devices[d];
        for (std::size_t t = 0; t < device.tags.size(); ++t)
            results_[bridge::TagTopic(config_.mqtt, device, device.tags[t]) + "/set/result"] = {d,
                                                                                                t};
    }
}

std::pair<std::size_t, std::size_t> ViewOutlet::place(const bridge::Device& device,
                                                      const bridge::BridgeTag& tag) const {
    return {static_cast<std::size_t>(&device - config_.devices.data()),
            static_cast<std::size_t>(&tag - device.tags.data())};
}

void ViewOutlet::value(const bridge::Device& device, const bridge::BridgeTag& tag,
                       const bridge::Reading&, const std::string& payload, bool) {
    const auto [d, t] = place(device, tag);
    state_.value(d, t, payload);
}

void ViewOutlet::status(const bridge::Device& device, bool online) {
    state_.status(static_cast<std::size_t>(&device - config_.devices.data()), online);
}

void ViewOutlet::publish(const bridge::Message& message) {
    const auto found = results_.find(message.topic);
    if (found == results_.end()) return;
    // The engine's own {"ok": true} or {"ok": false, "error": "..."}.
    const auto result = nlohmann::json::parse(message.payload, nullptr, false);
    std::string error = "an answer that cannot be read";
    if (result.is_object() && result.contains("ok") && result["ok"] == true)
        error.clear();
    else if (result.is_object() && result.contains("error") && result["error"].is_string())
        error = result["error"].get<std::string>();
    state_.answered(found->second.first, found->second.second, error);
}

}  // namespace plcmodbus::view
