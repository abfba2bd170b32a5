// The bridge's engine polling for a view: each value, status and write's answer it gives
// goes into the view's state instead of to a broker.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "bridge/outlet.h"
#include "view/view_state.h"

namespace plcmodbus::view {

class ViewOutlet : public bridge::Outlet {
public:
    ViewOutlet(const bridge::BridgeConfig& config, ViewState& state);

    void value(const bridge::Device& device, const bridge::BridgeTag& tag,
               const bridge::Reading& reading, const std::string& payload, bool change) override;
    void status(const bridge::Device& device, bool online) override;
    // A write's answer, on its tag's set/result topic; nothing else is for a view.
    void publish(const bridge::Message& message) override;

private:
    std::pair<std::size_t, std::size_t> place(const bridge::Device& device,
                                              const bridge::BridgeTag& tag) const;

    const bridge::BridgeConfig& config_;
    ViewState& state_;
    std::map<std::string, std::pair<std::size_t, std::size_t>> results_;  // topic: its tag
};

}  // namespace plcmodbus::view
