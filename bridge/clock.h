// The time a bridge keeps: its schedule on a steady clock, its payloads' time on the
// wall's. A test gives it one that moves only when the test says so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace plcmodbus::bridge {

class Clock {
public:
    using Time = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual Time now() const = 0;
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // Waits on `wake`, `lock` held, until `until` by this clock or until `ready()`.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                           Time until, const std::function<bool()>& ready) const = 0;
};

// The machine's clocks.
class SystemClock : public Clock {
public:
    Time now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::now();
    }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Time until,
                   const std::function<bool()>& ready) const override {
        wake.wait_until(lock, until, ready);
    }
};

}  // namespace plcmodbus::bridge
