// An outlet that keeps a recording of every change it passes on (the bridge's record =
// FILE): each poll's changes are on disk when the poll ends.
#pragma once

#include <mutex>
#include <string>

#include "bridge/clock.h"
#include "bridge/outlet.h"
#include "history/recording.h"

namespace plcmodbus::bridge {

class RecordingOutlet : public Outlet {
public:
    RecordingOutlet(Outlet& inner, history::RecordingWriter& writer, const Clock& clock, Log log)
        : inner_(inner), writer_(writer), clock_(clock), log_(std::move(log)) {}

    void value(const Device& device, const BridgeTag& tag, const Reading& reading,
               const std::string& payload, bool change) override;
    void status(const Device& device, bool online) override { inner_.status(device, online); }
    void publish(const Message& message) override { inner_.publish(message); }
    void flush() override;

private:
    void failed(const std::string& why);

    Outlet& inner_;
    history::RecordingWriter& writer_;
    const Clock& clock_;
    Log log_;
    std::mutex mutex_;
    bool failing_ = false;  // told once, until it works again
};

}  // namespace plcmodbus::bridge
