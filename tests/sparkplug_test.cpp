// Sparkplug B's payloads as a consumer decodes them: by Sparkplug 3.0's field numbers,
// read back here with the same message definitions.
#include "bridge/sparkplug.h"
#include "bridge/sparkplug_outlet.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "eventually.h"
#include "fake_broker.h"
#include "sparkplug_b.pb.h"

namespace {

using namespace plcmodbus::bridge;
using Payload = plcmodbus::sparkplug::Payload;

BridgeTag Tagged(const char* item, const char* address, const char* type, const char* name) {
    return {*plcmodbus::protocol::ParseTag(item), address, type, name};
}

Reading Good(plcmodbus::protocol::Value value) { return {value, Quality::Good, ""}; }

Payload Decoded(const std::string& bytes) {
    Payload payload;
    EXPECT_TRUE(payload.ParseFromString(bytes));
    return payload;
}

TEST(Sparkplug, ABirthCertificateIsTheTagListWithTypesAddressesAndUnits) {
    Device device;
    device.name = "press";
    device.tags = {Tagged("%QW0:f32", "%QW0", "f32", "Speed"),
                   Tagged("%MW10:s16;scale=0.1;unit=°C", "%MW10", "s16", "Temp"),
                   Tagged("%QX0.0", "%QX0.0", "bool", "Run"),
                   Tagged("%MW20:s32", "%MW20", "s32", "Offset")};
    const std::vector<std::optional<Reading>> current = {Good(1.5f), Good(21.5), Good(true),
                                                         Good(std::int64_t{-2})};
    const Payload birth = Decoded(sparkplug::DeviceBirth(device, current, 3, 1000));
    EXPECT_EQ(birth.seq(), 3u);
    ASSERT_EQ(birth.metrics_size(), 4);
    EXPECT_EQ(birth.metrics(0).name(), "Speed");
    EXPECT_EQ(birth.metrics(0).datatype(), 9u);  // Float
    EXPECT_EQ(birth.metrics(0).float_value(), 1.5f);
    EXPECT_EQ(birth.metrics(1).datatype(), 10u);  // Double: in its units
    EXPECT_EQ(birth.metrics(1).double_value(), 21.5);
    EXPECT_EQ(birth.metrics(1).properties().keys(2), "engUnit");
    EXPECT_EQ(birth.metrics(1).properties().values(2).string_value(), "°C");
    EXPECT_EQ(birth.metrics(2).boolean_value(), true);
    EXPECT_EQ(birth.metrics(3).datatype(), 3u);  // Int32, two's complement
    EXPECT_EQ(static_cast<std::int32_t>(birth.metrics(3).int_value()), -2);
    EXPECT_EQ(birth.metrics(0).properties().values(0).string_value(), "%QW0");

    const Payload data = Decoded(sparkplug::DeviceData(
        device, {{0, Reading{std::nullopt, Quality::Timeout, "timeout"}, 2000}}, 4, 2000, true));
    ASSERT_EQ(data.metrics_size(), 1);
    EXPECT_TRUE(data.metrics(0).is_null());
    EXPECT_TRUE(data.metrics(0).is_historical());
    EXPECT_EQ(data.metrics(0).timestamp(), 2000u);
}

TEST(Sparkplug, TheNodesBirthAndDeathCarryItsBirthSequenceAndRebirthIsUnderstood) {
    const Payload birth = Decoded(sparkplug::NodeBirth(7, 0, 1000, {3, 1}));
    EXPECT_EQ(birth.metrics(0).name(), "bdSeq");
    EXPECT_EQ(birth.metrics(0).long_value(), 7u);
    EXPECT_EQ(birth.metrics(1).name(), "Node Control/Rebirth");
    EXPECT_EQ(birth.metrics(2).name(), "Buffer/Waiting");
    EXPECT_EQ(birth.metrics(2).long_value(), 3u);
    EXPECT_EQ(birth.metrics(3).long_value(), 1u);
    EXPECT_EQ(Decoded(sparkplug::NodeDeath(7, 1000)).metrics(0).long_value(), 7u);
    Payload command;
    auto* rebirth = command.add_metrics();
    rebirth->set_name("Node Control/Rebirth");
    rebirth->set_boolean_value(true);
    EXPECT_TRUE(sparkplug::AsksRebirth(command.SerializeAsString()));
    rebirth->set_boolean_value(false);
    EXPECT_FALSE(sparkplug::AsksRebirth(command.SerializeAsString()));
    EXPECT_FALSE(sparkplug::AsksRebirth("\xff\xff not protobuf"));
    EXPECT_EQ(sparkplug::Topic({"plant", "hall-1"}, "DDATA", "press"),
              "spBv1.0/plant/DDATA/hall-1/press");
}

std::vector<std::string> Topics(FakeBroker& broker) {
    std::vector<std::string> topics;
    for (const auto& got : broker.got()) {
        EXPECT_FALSE(got.retain) << got.topic;
        topics.push_back(got.topic);
    }
    return topics;
}

class SparkplugOutletTest : public ::testing::Test {
protected:
    SparkplugOutletTest() {
        config_.mqtt.group = "plant";
        config_.mqtt.edgeNode = "hall";
        Device device;
        device.name = "press";
        device.tags = {Tagged("%QW0", "%QW0", "u16", "Count"),
                       Tagged("%QW2", "%QW2", "u16", "Level")};
        config_.devices = {device};
    }
    const Device& press() const { return config_.devices[0]; }
    // One poll's values, each a change when it is new.
    void poll(SparkplugOutlet& outlet, std::uint64_t count, std::uint64_t level) {
        outlet.value(press(), press().tags[0], Good(count), "", count != last_[0]);
        outlet.value(press(), press().tags[1], Good(level), "", level != last_[1]);
        last_ = {count, level};
        outlet.flush();
    }
    std::array<std::uint64_t, 2> last_{~0ull, ~0ull};

    BridgeConfig config_;
    const SystemClock clock_{};
};

TEST_F(SparkplugOutletTest, ADeviceIsBornWithItsFirstPollsValuesThenSendsItsChangesAndDies) {
    SparkplugOutlet outlet(config_, clock_, nullptr);
    FakeBroker broker;
    outlet.attach(&broker);
    outlet.connected(4);
    outlet.status(press(), true);
    poll(outlet, 7, 8);
    outlet.value(press(), press().tags[1], Good(std::uint64_t{9}), "", true);
    outlet.value(press(), press().tags[0], Good(std::uint64_t{7}), "", false);  // a heartbeat
    outlet.flush();
    outlet.status(press(), false);
    EXPECT_EQ(Topics(broker),
              (std::vector<std::string>{
                  "spBv1.0/plant/NBIRTH/hall", "spBv1.0/plant/DBIRTH/hall/press",
                  "spBv1.0/plant/DDATA/hall/press", "spBv1.0/plant/DDEATH/hall/press"}));
    const auto got = broker.got();
    const Payload born = Decoded(got[1].payload);
    EXPECT_EQ(born.seq(), 1u);
    EXPECT_EQ(born.metrics(0).int_value(), 7u);
    EXPECT_EQ(born.metrics(1).int_value(), 8u);
    const Payload data = Decoded(got[2].payload);
    EXPECT_EQ(data.seq(), 2u);
    ASSERT_EQ(data.metrics_size(), 1);
    EXPECT_EQ(data.metrics(0).name(), "Level");
    EXPECT_EQ(data.metrics(0).int_value(), 9u);
    EXPECT_FALSE(data.metrics(0).is_historical());
    EXPECT_EQ(Decoded(got[3].payload).seq(), 3u);
}

// While the broker is away every change is kept; once it is back the births go first with
// the current values, then each kept change as historical DDATA with its own time, in the
// node's one seq.
TEST_F(SparkplugOutletTest, ChangesWhileTheBrokerIsAwayFollowTheBirthsAsHistory) {
    const auto folder = std::filesystem::temp_directory_path() / "sparkplug_outlet_test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto store =
        std::move(*plcmodbus::history::ChangeStore::Open((folder / "buffer.sqlite").string(), {}));
    Backlog backlog(
        *store, 100'000, clock_, [](const std::string&) {}, nullptr);
    SparkplugOutlet outlet(config_, clock_, &backlog);
    FakeBroker broker;
    outlet.attach(&broker);
    outlet.connected(1);
    outlet.status(press(), true);
    poll(outlet, 1, 10);
    broker.up(false);
    poll(outlet, 2, 10);  // one change
    poll(outlet, 3, 11);  // two
    EXPECT_EQ(store->waiting(), 3u);
    broker.up(true);
    outlet.connected(2);
    backlog.start(outlet);
    ASSERT_TRUE(Eventually([&] { return store->waiting() == 0; }));
    backlog.stop();

    const auto got = broker.got();
    ASSERT_EQ(Topics(broker),
              (std::vector<std::string>{
                  "spBv1.0/plant/NBIRTH/hall", "spBv1.0/plant/DBIRTH/hall/press",
                  "spBv1.0/plant/NBIRTH/hall", "spBv1.0/plant/DBIRTH/hall/press",
                  "spBv1.0/plant/DDATA/hall/press", "spBv1.0/plant/DDATA/hall/press",
                  "spBv1.0/plant/DDATA/hall/press"}));
    const Payload reborn = Decoded(got[3].payload);
    EXPECT_EQ(reborn.metrics(0).int_value(), 3u);  // the current values, at once
    EXPECT_EQ(reborn.metrics(1).int_value(), 11u);
    std::vector<std::pair<std::string, std::uint32_t>> history;
    std::uint64_t seq = reborn.seq(), time = 0;
    for (std::size_t i = 4; i < got.size(); ++i) {
        const Payload data = Decoded(got[i].payload);
        EXPECT_EQ(data.seq(), ++seq);
        ASSERT_EQ(data.metrics_size(), 1);
        EXPECT_TRUE(data.metrics(0).is_historical());
        EXPECT_GE(data.metrics(0).timestamp(), time);  // its own time, in order
        time = data.metrics(0).timestamp();
        history.emplace_back(data.metrics(0).name(), data.metrics(0).int_value());
    }
    EXPECT_EQ(history, (std::vector<std::pair<std::string, std::uint32_t>>{
                           {"Count", 2}, {"Count", 3}, {"Level", 11}}));
    store.reset();
    std::filesystem::remove_all(folder);
}

}  // namespace
