// Sparkplug B's payloads as a consumer decodes them: by the specification's field numbers,
// read back here with the same message definitions.
#include "bridge/sparkplug.h"
#include "bridge/sparkplug_outlet.h"

#include <gtest/gtest.h>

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
    const Payload birth = Decoded(sparkplug::NodeBirth(7, 0, 1000));
    EXPECT_EQ(birth.metrics(0).name(), "bdSeq");
    EXPECT_EQ(birth.metrics(0).long_value(), 7u);
    EXPECT_EQ(birth.metrics(1).name(), "Node Control/Rebirth");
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

// A broker that keeps what it was given.
class KeepingBroker : public Broker {
public:
    std::vector<std::pair<std::string, std::string>> got;
    bool publish(const std::string& topic, const std::string& payload, bool retain) override {
        EXPECT_FALSE(retain) << topic;
        got.emplace_back(topic, payload);
        return true;
    }
    int publishTracked(const std::string&, const std::string&, bool) override { return 0; }
    bool ready() const override { return true; }
    unsigned session() const override { return 1; }
    int send(const std::string&, const std::string&) override { return 0; }
    bool delivered(int) override { return true; }
};

TEST(Sparkplug, ADeviceIsBornWithItsFirstPollsValuesThenSendsItsChangesAndDies) {
    BridgeConfig config;
    config.mqtt.group = "plant";
    config.mqtt.edgeNode = "hall";
    Device device;
    device.name = "press";
    device.tags = {Tagged("%QW0", "%QW0", "u16", "Count"), Tagged("%QW2", "%QW2", "u16", "Level")};
    config.devices = {device};
    const Device& d = config.devices[0];
    const SystemClock clock;
    SparkplugOutlet outlet(config, clock);
    KeepingBroker broker;
    outlet.attach(&broker);
    outlet.connected(4);
    outlet.status(d, true);
    outlet.value(d, d.tags[0], Good(std::uint64_t{7}), "", true);
    outlet.value(d, d.tags[1], Good(std::uint64_t{8}), "", true);
    outlet.flush();
    outlet.value(d, d.tags[1], Good(std::uint64_t{9}), "", true);
    outlet.value(d, d.tags[0], Good(std::uint64_t{7}), "", false);  // a heartbeat
    outlet.flush();
    outlet.status(d, false);
    std::vector<std::string> topics;
    for (const auto& [topic, payload] : broker.got) topics.push_back(topic);
    EXPECT_EQ(topics, (std::vector<std::string>{
                          "spBv1.0/plant/NBIRTH/hall", "spBv1.0/plant/DBIRTH/hall/press",
                          "spBv1.0/plant/DDATA/hall/press", "spBv1.0/plant/DDEATH/hall/press"}));
    const Payload born = Decoded(broker.got[1].second);
    EXPECT_EQ(born.seq(), 1u);
    EXPECT_EQ(born.metrics(0).int_value(), 7u);
    EXPECT_EQ(born.metrics(1).int_value(), 8u);
    const Payload data = Decoded(broker.got[2].second);
    EXPECT_EQ(data.seq(), 2u);
    ASSERT_EQ(data.metrics_size(), 1);
    EXPECT_EQ(data.metrics(0).name(), "Level");
    EXPECT_EQ(data.metrics(0).int_value(), 9u);
    EXPECT_EQ(Decoded(broker.got[3].second).seq(), 3u);
}

}  // namespace
