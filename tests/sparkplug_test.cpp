// Sparkplug B's payloads as a consumer decodes them: by the specification's field numbers,
// read back here with the same message definitions.
#include "bridge/sparkplug.h"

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

}  // namespace
