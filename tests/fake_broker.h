// A broker in memory for the bridge's outlets: it takes messages while it is up, and
// acknowledges them when the test says.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bridge/broker_outlet.h"

namespace plcmodbus::bridge {

// A broker that takes messages while it is up, and acknowledges them when the test says.
class FakeBroker : public Broker {
public:
    struct Got {
        std::string topic, payload;
        bool retain;
    };
    void up(bool up) {
        std::lock_guard lock(mutex_);
        if (up && !up_) ++session_;
        up_ = up;
    }
    void acknowledgeAll() {
        std::lock_guard lock(mutex_);
        acknowledging_ = true;
        unacknowledged_.clear();
    }
    void holdAcknowledgements() {
        std::lock_guard lock(mutex_);
        acknowledging_ = false;
    }
    std::vector<Got> got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    bool publish(const std::string& topic, const std::string& payload, bool retain) override {
        return publishTracked(topic, payload, retain) != 0;
    }
    int publishTracked(const std::string& topic, const std::string& payload, bool retain) override {
        std::lock_guard lock(mutex_);
        if (!up_) return 0;
        got_.push_back({topic, payload, retain});
        if (!acknowledging_) unacknowledged_.insert(++id_);
        return acknowledging_ ? ++id_ : id_;
    }
    bool ready() const override {
        std::lock_guard lock(mutex_);
        return up_;
    }
    unsigned session() const override {
        std::lock_guard lock(mutex_);
        return session_;
    }
    int send(const std::string& topic, const std::string& payload) override {
        return publishTracked(topic, payload, false);
    }
    bool delivered(int id) override {
        std::lock_guard lock(mutex_);
        return unacknowledged_.count(id) == 0;
    }

private:
    mutable std::mutex mutex_;
    bool up_ = true, acknowledging_ = true;
    unsigned session_ = 1;
    int id_ = 0;
    std::set<int> unacknowledged_;
    std::vector<Got> got_;
};

}  // namespace plcmodbus::bridge
