// One device of a bridge, on a thread of its own: polled on its own schedule, so that one
// that does not answer delays no other; tried again with a growing pause while it does not
// answer; each tag published when its value or its quality changes, and at the heartbeat;
// the writes asked of it carried out between polls, from a bounded queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/clock.h"
#include "bridge/config.h"
#include "bridge/outlet.h"
#include "bridge/reading.h"

namespace plcmodbus::bridge {

// A write asked on a set topic.
struct SetRequest {
    std::size_t tag = 0;
    std::string payload;
    std::string topic;  // who asked: MQTT tells a subscriber no more than that
    Clock::Time received{};
};

class DeviceLoop {
public:
    // Sets waiting for their device; one more is refused, never dropped unsaid.
    static constexpr std::size_t kMostSets = 64;
    // The longest pause between tries of a device that does not answer.
    static constexpr std::chrono::seconds kLongestBackoff{60};

    DeviceLoop(const Device& device, const MqttSettings& mqtt, DeviceLink& link, Outlet& outlet,
               const Clock& clock, Log log);
    ~DeviceLoop();
    DeviceLoop(const DeviceLoop&) = delete;
    DeviceLoop& operator=(const DeviceLoop&) = delete;

    void start();
    // Ends the thread after the request it is in; its device is then offline.
    void stop();
    // Queues a write; false when the queue is full and the write is refused.
    bool set(SetRequest request);
    // Everything there is again, for a broker that has just (re)connected.
    void republish();
    const Device& device() const { return device_; }

private:
    struct Last {
        Reading reading;
        std::string payload;
        Clock::Time published;
    };

    void run();
    void poll();
    void setOnline(bool online, const std::string& why, std::chrono::milliseconds nextTry);
    void publishChanges(const std::vector<Reading>& readings, bool answered);
    void write(const SetRequest& request);
    // Another tag of the device, read-only, that a write of tag `index` would reach.
    const BridgeTag* readOnlyUnder(std::size_t index) const;
    std::string describe() const;

    const Device& device_;
    const MqttSettings& mqtt_;
    DeviceLink& link_;
    Outlet& outlet_;
    const Clock& clock_;
    Log log_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<SetRequest> sets_;
    std::vector<std::optional<Last> > last_;
    std::optional<bool> online_;
    std::string offlineWhy_;  // the reason last logged, so that a change of it is told once
    std::chrono::milliseconds pause_;
};

}  // namespace plcmodbus::bridge
