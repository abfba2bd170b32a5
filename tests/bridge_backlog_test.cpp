// What the bridge keeps while the broker is away, and how it sends it on: the outlet and the
// backlog over a broker in memory that the test takes away and gives back, and a real store
// in a folder of the test's own.
#include "bridge/backlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "bridge/broker_outlet.h"
#include "eventually.h"
#include "fake_broker.h"

namespace {

using namespace plcmodbus::bridge;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class BridgeBacklog : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("bridge_backlog_test_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        store_ = std::move(
            *plcmodbus::history::ChangeStore::Open((folder_ / "buffer.sqlite").string(), {}));
        device_.name = "press";
        tag_.name = "Count";
        mqtt_.topic = "plant";
    }
    void TearDown() override {
        store_.reset();  // closed first: Windows removes no file that is open
        fs::remove_all(folder_);
    }

    // Payloads of the history topic, in the order the broker got them.
    std::vector<std::string> history(FakeBroker& broker) {
        std::vector<std::string> payloads;
        for (const auto& g : broker.got())
            if (g.topic == "plant/press/Count/history") {
                EXPECT_FALSE(g.retain);
                payloads.push_back(g.payload);
            }
        return payloads;
    }

    fs::path folder_;
    std::unique_ptr<plcmodbus::history::ChangeStore> store_;
    const SystemClock clock_{};
    MqttSettings mqtt_;
    Device device_;
    BridgeTag tag_;
    std::vector<std::string> log_;
    std::mutex logMutex_;
    Log log() {
        return [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
    }
};

TEST_F(BridgeBacklog, ChangesWhileTheBrokerIsAwayFollowInOrderOnceItIsBack) {
    FakeBroker broker;
    Backlog backlog(*store_, 100'000, clock_, log(), nullptr);
    BrokerOutlet outlet(mqtt_, &backlog);
    outlet.attach(&broker);
    backlog.start(broker);
    outlet.value(device_, tag_, {}, "1", true);
    // Sent, but its connection is lost before the broker acknowledged it: kept too.
    broker.holdAcknowledgements();
    outlet.value(device_, tag_, {}, "2", true);
    broker.up(false);
    for (const char* p : {"3", "4"}) outlet.value(device_, tag_, {}, p, true);
    outlet.value(device_, tag_, {}, "4", false);  // a heartbeat is no change
    outlet.flush();
    EXPECT_EQ(store_->waiting(), 3u);
    broker.acknowledgeAll();
    broker.up(true);
    backlog.nudge();
    ASSERT_TRUE(Eventually([&] { return store_->waiting() == 0; }));
    EXPECT_EQ(history(broker), (std::vector<std::string>{"2", "3", "4"}));
}

TEST_F(BridgeBacklog, ABatchCutByALostConnectionIsSentAgainAndLeavesOnlyWhenAcknowledged) {
    const std::size_t stored = Backlog::kBatch + 50;
    for (std::size_t i = 0; i < stored; ++i)
        ASSERT_TRUE(store_->add("t", "plant/press/Count/history", std::to_string(i)));
    ASSERT_TRUE(store_->commit());
    FakeBroker broker;
    broker.holdAcknowledgements();
    Backlog backlog(*store_, 100'000, clock_, log(), nullptr);
    backlog.start(broker);
    ASSERT_TRUE(Eventually([&] { return history(broker).size() == Backlog::kBatch; }));
    EXPECT_EQ(store_->waiting(), stored);  // nothing acknowledged, nothing gone
    broker.up(false);
    broker.acknowledgeAll();
    broker.up(true);  // another connection: the batch goes again, then the rest
    backlog.nudge();
    ASSERT_TRUE(Eventually([&] { return store_->waiting() == 0; }));
    const auto sent = history(broker);
    ASSERT_EQ(sent.size(), Backlog::kBatch + stored);
    EXPECT_EQ(sent[Backlog::kBatch], "0");
    EXPECT_EQ(sent.back(), std::to_string(stored - 1));
}

}  // namespace
