// The bridge's engine in the process: devices in memory, a clock that moves only when the
// test moves it, and an outlet that keeps what was published.
#include "bridge/bridge_engine.h"

#include <gtest/gtest.h>

#include "report/timestamp.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "eventually.h"

namespace {

using namespace plcmodbus::bridge;
using namespace std::chrono_literals;
using plcmodbus::protocol::Value;

// A clock that moves when the test says so. It knows who waits on it and until when, so
// that a test moves it to the next deadline only once every thread waits.
class FakeClock : public Clock {
public:
    Time now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(now() - Time{}));
    }
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, Time until,
                   const std::function<bool()>& ready) const override {
        const auto entry = enter(until);
        while (!ready() && now() < until && !released_) wake.wait_for(lock, 1ms);
        leave(entry);
    }
    // What a device that takes its time does: waits until `until` by this clock.
    void sleepUntil(Time until) const {
        const auto entry = enter(until);
        while (now() < until && !released_) std::this_thread::sleep_for(1ms);
        leave(entry);
    }
    // Every wait ends, so that the threads can be joined.
    void release() { released_ = true; }

    // Waits until `threads` wait for a time still to come; false if they never do.
    bool settle(std::size_t threads) const {
        return Eventually([&] {
            std::lock_guard lock(mutex_);
            return static_cast<std::size_t>(
                       std::count_if(waiting_.begin(), waiting_.end(),
                                     [&](Time until) { return until > now_; })) == threads;
        });
    }
    // Moves to the earliest deadline anybody waits for.
    Time advance() {
        std::lock_guard lock(mutex_);
        now_ = *std::min_element(waiting_.begin(), waiting_.end());
        return now_;
    }
    void advanceTo(Time time) {
        std::lock_guard lock(mutex_);
        now_ = time;
    }

private:
    std::multiset<Time>::iterator enter(Time until) const {
        std::lock_guard lock(mutex_);
        return waiting_.insert(until);
    }
    void leave(std::multiset<Time>::iterator entry) const {
        std::lock_guard lock(mutex_);
        waiting_.erase(entry);
    }

    mutable std::mutex mutex_;
    Time now_{};
    mutable std::multiset<Time> waiting_;
    std::atomic<bool> released_{false};
};

Clock::Time At(std::chrono::milliseconds since) { return Clock::Time{} + since; }

// A device in memory: what it answers now, and what was asked of it and when.
class FakeLink : public DeviceLink {
public:
    FakeLink(FakeClock& clock, std::vector<Reading> readings)
        : clock_(clock), readings_(std::move(readings)) {}

    std::optional<std::vector<Reading> > read() override {
        std::unique_lock lock(mutex_);
        reads_.push_back(clock_.now());
        if (silentFor_) {
            // Each request waits its whole timeout, then fails.
            const auto until = clock_.now() + *silentFor_;
            lock.unlock();
            clock_.sleepUntil(until);
            lock.lock();
            answered_ = false;
            return std::vector<Reading>(readings_.size(),
                                        {std::nullopt, Quality::Timeout, "timeout"});
        }
        answered_ = answers_;
        if (!answers_)
            return std::vector<Reading>(readings_.size(),
                                        {std::nullopt, Quality::NotConnected, "not connected"});
        return readings_;
    }
    bool answered() const override { return answered_; }
    std::string write(std::size_t index, const std::vector<std::uint16_t>& entities) override {
        std::lock_guard lock(mutex_);
        writes_.push_back({index, entities});
        if (!entities.empty())
            readings_[index] = {Value(std::uint64_t{entities[0]}), Quality::Good, ""};
        return "";
    }

    void give(std::size_t tag, Reading reading) {
        std::lock_guard lock(mutex_);
        readings_[tag] = std::move(reading);
    }
    void answer(bool answers) {
        std::lock_guard lock(mutex_);
        answers_ = answers;
    }
    void silent(std::chrono::milliseconds timeout) {
        std::lock_guard lock(mutex_);
        silentFor_ = timeout;
    }
    std::vector<Clock::Time> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::size_t writes() const {
        std::lock_guard lock(mutex_);
        return writes_.size();
    }

private:
    FakeClock& clock_;
    mutable std::mutex mutex_;
    std::vector<Reading> readings_;
    bool answers_ = true;
    std::atomic<bool> answered_{false};
    std::optional<std::chrono::milliseconds> silentFor_;
    std::vector<Clock::Time> reads_;
    std::vector<std::pair<std::size_t, std::vector<std::uint16_t> > > writes_;
};

// What the bridge published, in order.
class Recorder : public Outlet {
public:
    struct Published {
        std::string device, tag;
        Reading reading;
        std::string payload;
    };
    void value(const Device& device, const BridgeTag& tag, const Reading& reading,
               const std::string& payload, bool) override {
        std::lock_guard lock(mutex_);
        values_.push_back({device.name, tag.name, reading, payload});
    }
    void status(const Device& device, bool online) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(device.name + (online ? " online" : " offline"));
    }
    void publish(const Message& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    std::vector<Published> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<std::string> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<Message> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The payload of the last message on `topic`, waited for.
    std::string await(const std::string& topic, std::size_t count = 1) const {
        std::string last;
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard lock(mutex_);
            std::size_t seen = 0;
            for (const Message& m : messages_)
                if (m.topic == topic) {
                    ++seen;
                    last = m.payload;
                }
            return seen >= count;
        })) << topic;
        return last;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Published> values_;
    std::vector<std::string> statuses_;
    std::vector<Message> messages_;
};

BridgeTag Tagged(const char* listed, const char* address, const char* type, const char* name) {
    return {*plcmodbus::protocol::ParseTag(listed), address, type, name};
}

Device DeviceNamed(const char* name, int intervalMs, std::vector<BridgeTag> tags) {
    Device device;
    device.name = name;
    device.target = plcmodbus::protocol::TcpTarget{"127.0.0.1"};
    device.intervalMs = intervalMs;
    device.tags = std::move(tags);
    return device;
}

// A press with Count at %QW0 and one tag more.
Device PressWith(BridgeTag second) {
    return DeviceNamed("press", 1000, {Tagged("%QW0", "%QW0", "u16", "Count"), std::move(second)});
}

Reading Good(std::uint64_t value) { return {Value(value), Quality::Good, ""}; }

// A bridge of the given devices over fake links, started, and stopped at the end.
struct Harness {
    explicit Harness(std::vector<Device> devices) {
        config.devices = std::move(devices);
        std::vector<std::unique_ptr<DeviceLink> > owned;
        for (const Device& d : config.devices) {
            auto link =
                std::make_unique<FakeLink>(clock, std::vector<Reading>(d.tags.size(), Good(7)));
            links.push_back(link.get());
            owned.push_back(std::move(link));
        }
        engine = std::make_unique<BridgeEngine>(config, std::move(owned), outlet, clock,
                                                [this](const std::string& line) {
                                                    std::lock_guard lock(logMutex);
                                                    log.push_back(line);
                                                });
    }
    ~Harness() { stop(); }
    void stop() {
        clock.release();
        if (engine) engine->stop();
    }
    std::vector<std::string> logged() {
        std::lock_guard lock(logMutex);
        return log;
    }
    std::size_t logCount(const std::string& part) {
        const auto lines = logged();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) {
            return l.find(part) != std::string::npos;
        }));
    }

    BridgeConfig config;
    FakeClock clock;
    Recorder outlet;
    std::vector<FakeLink*> links;
    std::mutex logMutex;
    std::vector<std::string> log;
    std::unique_ptr<BridgeEngine> engine;
};

TEST(BridgeEngine, ASilentDeviceCostsTheOthersNothing) {
    Harness h({DeviceNamed("fast", 1000, {Tagged("%QW0", "%QW0", "u16", "Count")}),
               DeviceNamed("silent", 1000, {Tagged("%QW0", "%QW0", "u16", "Count")})});
    h.links[1]->silent(10s);
    h.engine->start();
    // While the silent device waits out its 10 s, the fast one is read every second. Each
    // device must wait on its own: were one device's wait another's, the two would never
    // both be waiting and the clock could not move.
    while (h.clock.now() < At(5s)) {
        ASSERT_TRUE(h.clock.settle(2)) << "the devices do not wait side by side";
        h.clock.advance();
    }
    ASSERT_TRUE(Eventually([&] { return h.links[0]->reads().size() >= 6; }));
    const auto reads = h.links[0]->reads();
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(reads[i], At(std::chrono::seconds(i)));
    EXPECT_EQ(h.links[1]->reads().size(), 1u);
}

TEST(BridgeEngine, ADeviceThatDoesNotAnswerIsTriedWithAGrowingPauseAndSaysSoOnce) {
    Harness h({DeviceNamed("press", 1000, {Tagged("%QW0", "%QW0", "u16", "Count")})});
    h.links[0]->answer(false);
    h.engine->start();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(h.clock.settle(1));
        h.clock.advance();
    }
    ASSERT_TRUE(h.clock.settle(1));
    const auto reads = h.links[0]->reads();
    const std::vector<Clock::Time> expected = {At(0s),  At(2s),   At(6s),   At(14s), At(30s),
                                               At(62s), At(122s), At(182s), At(242s)};
    EXPECT_EQ(reads, expected);
    EXPECT_EQ(h.logCount("device press (127.0.0.1:502): not connected; next try in 2 s"), 1u)
        << ::testing::PrintToString(h.logged());
    // Every tag is published as failed, with no value: once, then at each heartbeat.
    const auto values = h.outlet.values();
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[0].reading.quality, Quality::NotConnected);
    EXPECT_NE(values[0].payload.find(R"("value":null)"), std::string::npos);

    // Back: online, told once, read at the interval again.
    h.links[0]->answer(true);
    ASSERT_TRUE(h.clock.settle(1));
    const auto back = h.clock.advance();
    ASSERT_TRUE(h.clock.settle(1));
    h.clock.advance();
    ASSERT_TRUE(h.clock.settle(1));
    EXPECT_EQ(h.links[0]->reads().back(), back + 1s);
    EXPECT_EQ(h.logCount("device press (127.0.0.1:502): online"), 1u);
    EXPECT_EQ(h.outlet.statuses(), (std::vector<std::string>{"press offline", "press online"}));
}

TEST(BridgeEngine, AFailedTagIsPublishedWithoutItsOldValueAndAnUnchangedOneAtTheHeartbeat) {
    Harness h({PressWith(Tagged("%QW2", "%QW2", "u16", "Level"))});
    h.engine->start();
    ASSERT_TRUE(h.clock.settle(1));
    // The device answers one area with exception 4 from now on.
    h.links[0]->give(1, {std::nullopt, Quality::Exception, "exception 4: server device failure"});
    while (h.clock.now() < At(61s)) {
        ASSERT_TRUE(h.clock.settle(1));
        h.clock.advance();
    }
    ASSERT_TRUE(h.clock.settle(1));
    std::vector<std::string> count, level;
    for (const auto& v : h.outlet.values()) (v.tag == "Count" ? count : level).push_back(v.payload);
    // Count: at the start and again at the heartbeat (60 s), unchanged in between.
    ASSERT_EQ(count.size(), 2u);
    EXPECT_EQ(count[0].substr(0, 30), count[1].substr(0, 30));
    // Level: good at the start, failed at once, and failed again at the heartbeat.
    ASSERT_EQ(level.size(), 3u);
    EXPECT_NE(level[0].find(R"("value":7,"quality":"good")"), std::string::npos);
    EXPECT_NE(level[1].find(R"("value":null,"quality":"exception","reason":"exception 4)"),
              std::string::npos);
    EXPECT_EQ(h.logCount("Level (%QW2): exception 4: server device failure"), 1u);
    EXPECT_EQ(h.outlet.statuses(), (std::vector<std::string>{"press online"}));
}

TEST(BridgeEngine, AValueIsStampedWhenItsAnswerCameNotWhenThePollEnded) {
    Harness h({PressWith(Tagged("%QW2", "%QW2", "u16", "Level"))});
    // Level's answer came at 09:30:00.250 UTC; Count's link tells no time of its own.
    const auto answered = std::chrono::system_clock::time_point(std::chrono::seconds(1797759000)) +
                          std::chrono::milliseconds(250);
    h.links[0]->give(1, {Value(std::uint64_t{8}), Quality::Good, "", {8}, answered});
    h.engine->start();
    ASSERT_TRUE(h.clock.settle(1));
    std::string count, level;
    for (const auto& v : h.outlet.values()) (v.tag == "Count" ? count : level) = v.payload;
    EXPECT_NE(level.find(R"("time":"2026-12-20T09:30:00.250Z")"), std::string::npos) << level;
    EXPECT_NE(count.find(R"("time":")" + plcmodbus::report::Timestamp(h.clock.wallNow())),
              std::string::npos)
        << count;
}

TEST(BridgeEngine, AChangeWithinTheDeadbandOfTheLastPublishedValueIsNone) {
    Harness h({PressWith(Tagged("%QW2;deadband=0.5", "%QW2", "u16", "Level"))});
    h.engine->start();
    ASSERT_TRUE(h.clock.settle(1));
    // 7 at the start; then creeping up by 0.25 a poll: each step inside the band, but the
    // sum leaves it from the value last published.
    for (const double level : {7.25, 7.5, 7.75, 8.0}) {
        h.links[0]->give(1, {Value(level), Quality::Good, ""});
        h.clock.advance();
        ASSERT_TRUE(h.clock.settle(1));
    }
    std::vector<std::string> level;
    for (const auto& v : h.outlet.values())
        if (v.tag == "Level") level.push_back(v.payload);
    ASSERT_EQ(level.size(), 3u);  // 7, then 7.5 and 8.0: 0.5 from the last published
    EXPECT_NE(level[0].find(R"("value":7,)"), std::string::npos) << level[0];
    EXPECT_NE(level[1].find(R"("value":7.5,)"), std::string::npos) << level[1];
    EXPECT_NE(level[2].find(R"("value":8,)"), std::string::npos) << level[2];
}

TEST(BridgeEngine, SetsAreBoundedCheckedAndAnsweredEveryOne) {
    Harness h({PressWith(Tagged("%IW0", "%IW0", "u16", "Level"))});
    h.engine->start();
    ASSERT_TRUE(h.clock.settle(1));
    const std::string set = "plant/press/Count/set";
    // A retained set is an old command: never carried out.
    h.engine->received(set, "5", true);
    EXPECT_NE(h.outlet.await(set + "/result").find("retained"), std::string::npos);
    h.engine->received("plant/press/Nope/set", "5", false);
    EXPECT_EQ(h.outlet.await("plant/press/Nope/set/result"),
              R"({"ok":false,"error":"no tag Nope in device press"})");
    h.engine->received("plant/other/Count/set", "5", false);
    EXPECT_NE(h.outlet.await("plant/other/Count/set/result").find("no device other"),
              std::string::npos);
    h.engine->received(set, std::string(100'000, '['), false);
    EXPECT_NE(h.outlet.await(set + "/result", 2).find("bytes"), std::string::npos);
    EXPECT_EQ(h.links[0]->writes(), 0u);

    // A good one is written and confirmed.
    h.engine->received(set, "9", false);
    EXPECT_EQ(h.outlet.await(set + "/result", 3), R"({"ok":true})");
    EXPECT_EQ(h.links[0]->writes(), 1u);
    EXPECT_EQ(h.logCount("write from plant/press/Count/set: press %QW0:u16 (Count) = 9: done"), 1u);

    // While the device is busy, sets queue up to the bound; the one past it is refused at
    // once, and those that waited past set_max_age are refused as too old.
    h.links[0]->silent(10s);
    ASSERT_TRUE(h.clock.settle(1));
    h.clock.advance();  // the next poll starts, and waits 10 s
    ASSERT_TRUE(h.clock.settle(1));
    for (std::size_t i = 0; i <= DeviceLoop::kMostSets; ++i) h.engine->received(set, "3", false);
    EXPECT_NE(h.outlet.await(set + "/result", 4).find("sets waiting already"), std::string::npos);
    h.links[0]->answer(true);
    h.clock.advance();  // 10 s later: every queued set is older than 5 s
    h.outlet.await(set + "/result", 4 + DeviceLoop::kMostSets);
    const auto messages = h.outlet.messages();
    EXPECT_NE(messages.back().payload.find("too old"), std::string::npos);
    EXPECT_EQ(h.links[0]->writes(), 1u);
}

TEST(BridgeEngine, ASetThatReachesAnotherTagsReadOnlyRegistersIsRefusedWhole) {
    // Total takes the registers of %QW0 and %QW2 and is read-only: Count, writable, lies in it.
    Harness h({PressWith(Tagged("%QW0:u32;access=ro", "%QW0", "u32", "Total"))});
    h.engine->start();
    ASSERT_TRUE(h.clock.settle(1));
    h.engine->received("plant/press/Count/set", "9", false);
    EXPECT_EQ(h.outlet.await("plant/press/Count/set/result"),
              "{\"ok\":false,\"error\":\"it writes where Total (%QW0) lies, which is "
              "read-only (access=ro)\"}");
    EXPECT_EQ(h.links[0]->writes(), 0u);
}

TEST(BridgeEngine, ConnectedPublishesEverythingAndAStopLeavesEveryDeviceOffline) {
    Harness h({DeviceNamed("a", 1000, {Tagged("%QW0", "%QW0", "u16", "Count")}),
               DeviceNamed("b", 1000, {Tagged("%QW0", "%QW0", "u16", "Count")})});
    h.engine->start();
    ASSERT_TRUE(h.clock.settle(2));
    h.engine->connected();
    const auto messages = h.outlet.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].topic, "plant/status");
    EXPECT_EQ(h.outlet.values().size(), 4u);  // each read once, and again for the broker
    h.stop();
    auto statuses = h.outlet.statuses();
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<std::string>{"a offline", "a online", "a online", "b offline",
                                                  "b online", "b online"}));
}

}  // namespace
