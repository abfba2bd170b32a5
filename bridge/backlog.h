// The changes the broker could not take when they happened. Each is kept in the store, in
// order and on disk, and once the broker is back (and every tag's current value has gone
// first) sent on the topic it was kept with at a set rate, with its original time, never
// retained. At least once: a batch leaves the store only when the broker has acknowledged
// every message of it on one connection; a batch cut by a lost connection is sent again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/clock.h"
#include "bridge/outlet.h"
#include "history/change_store.h"

namespace plcmodbus::bridge {

// Where the history goes: the broker's client, or a test's.
class HistorySender {
public:
    virtual ~HistorySender() = default;
    // Connected, with the current values sent.
    virtual bool ready() const = 0;
    // Connections made so far: a message sent under another may have been lost.
    virtual unsigned session() const = 0;
    // QoS 1, not retained: a number that delivered() tells, or 0 when it was not sent.
    virtual int send(const std::string& topic, const std::string& payload) = 0;
    virtual bool delivered(int id) = 0;
};

class Backlog {
public:
    static constexpr std::size_t kBatch = 2000;  // sent, then waited for, together
    // The longest wait for a batch's acknowledgements before it is sent again.
    static constexpr std::chrono::seconds kAcknowledgeWait{10};

    // `counts` hears the changes waiting and dropped whenever they change, at most once a
    // second while they do (the bridge publishes them).
    Backlog(history::ChangeStore& store, int rate, const Clock& clock, Log log,
            std::function<void(std::size_t waiting, std::uint64_t dropped)> counts);
    ~Backlog();
    Backlog(const Backlog&) = delete;
    Backlog& operator=(const Backlog&) = delete;

    // From the devices' threads: a change the broker did not take, its payload with its time.
    void keep(const std::string& topic, const std::string& payload);
    // The end of a poll: what it kept is on disk when this returns.
    void commit();

    // Changes waiting and dropped, now.
    std::pair<std::size_t, std::uint64_t> counts() const {
        return {store_.waiting(), store_.dropped()};
    }

    void start(HistorySender& sender);
    void stop();
    // The broker is back, or a change was kept: the sending thread looks again.
    void nudge();

private:
    void run();
    // Sends one batch and waits for it; false when nothing was left or it must wait.
    bool forwardBatch(std::unique_lock<std::mutex>& lock);
    void told(const std::string& state);
    void count(bool now);

    history::ChangeStore& store_;
    int rate_;
    const Clock& clock_;
    Log log_;
    std::function<void(std::size_t, std::uint64_t)> counts_;
    HistorySender* sender_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool nudged_ = false;  // look again now: the broker is back, or a change was kept
    std::string lastState_;
    std::mutex toldMutex_;
    Clock::Time lastCount_{};
    std::pair<std::size_t, std::uint64_t> counted_{~std::size_t{0}, 0};
};

}  // namespace plcmodbus::bridge
