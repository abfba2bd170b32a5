#include "bridge/topics.h"

#include <gtest/gtest.h>

namespace {

using namespace plcmodbus::bridge;

BridgeTag Tagged(const char* listed, const char* address, const char* type, const char* name) {
    return {*plcmodbus::protocol::ParseTag(listed), address, type, name};
}

Reading Good(plcmodbus::protocol::Value value) { return {value, Quality::Good, ""}; }

TEST(BridgeTopics, NamesNeverGiveATopicAMeaning) {
    EXPECT_EQ(TopicLevel("Speed"), "Speed");
    EXPECT_EQ(TopicLevel("a/b+c#d"), "a_b_c_d");
    EXPECT_EQ(TopicLevel("tab\there"), "tab_here");
    EXPECT_EQ(TopicLevel("Drehzahl °C"), "Drehzahl °C");  // UTF-8 is a topic's own
}

TEST(BridgeTopics, ValuesAreJsonOfTheirKind) {
    const struct {
        BridgeTag tag;
        Reading reading;
        const char* payload;
    } cases[] = {
        {Tagged("%QW0:f32", "%QW0", "f32", "Speed"), Good(1450.5f),
         R"({"value":1450.5,"quality":"good","address":"%QW0","type":"f32","time":"T"})"},
        {Tagged("%QX0.0", "%QX0.0", "bool", "Run"), Good(true),
         R"({"value":true,"quality":"good","address":"%QX0.0","type":"bool","time":"T"})"},
        {Tagged("%MW0:hex", "%MW0", "hex", "Raw"), Good(plcmodbus::protocol::HexWord{0x04D2}),
         R"({"value":"0x04D2","quality":"good","address":"%MW0","type":"hex","time":"T"})"},
        {Tagged("%MW2:string:4", "%MW2", "string:4", "Name"),
         Good(plcmodbus::protocol::Text{"P\"1"}),
         R"({"value":"P\"1","quality":"good","address":"%MW2","type":"string:4","time":"T"})"},
        // A failed read has no value, whatever was read before.
        {Tagged("%QW0", "%QW0", "u16", "Count"),
         {std::nullopt, Quality::Exception, "exception 4: server device failure"},
         R"({"value":null,"quality":"exception","reason":"exception 4: server device failure",)"
         R"("address":"%QW0","type":"u16","time":"T"})"},
        {Tagged("%QW0", "%QW0", "u16", "Count"),
         {std::nullopt, Quality::NotConnected, "refused"},
         R"({"value":null,"quality":"not_connected","reason":"refused","address":"%QW0",)"
         R"("type":"u16","time":"T"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ValuePayload(c.tag, c.reading, "T"), c.payload);
}

TEST(BridgeTopics, ASetPayloadIsAValueOrAnObjectWithOne) {
    const BridgeTag speed = Tagged("%QW0:f32", "%QW0", "f32", "Speed");
    const struct {
        const char* payload;
        const char* text;  // nullptr: refused
    } cases[] = {
        {"1500", "1500"},
        {R"({"value": 1500})", "1500"},
        {"Pump1", "Pump1"},
        {R"("0x04D2")", "0x04D2"},
        {R"({"speed": 1})", nullptr},
        {"[1, 2]", nullptr},
        {R"({"value": 1, "x": 2})", nullptr},
        {"true", nullptr},  // a bit's value, not a number's
        {R"({"value": 1, "value": 2})", nullptr},
        {R"({"value": {"a": 1, "a": 2}})", nullptr},
    };
    for (const auto& c : cases) {
        const auto text = SetValueText(speed, c.payload);
        if (c.text) {
            ASSERT_TRUE(text) << c.payload << ": " << text.error();
            EXPECT_EQ(*text, c.text);
        } else {
            EXPECT_FALSE(text) << c.payload;
        }
    }
    const BridgeTag run = Tagged("%QX0.0", "%QX0.0", "bool", "Run");
    EXPECT_EQ(*SetValueText(run, "true"), "1");
    EXPECT_EQ(*SetValueText(run, R"({"value": false})"), "0");
    EXPECT_EQ(*SetValueText(run, "on"), "on");  // write's own words for a bit, checked there
    EXPECT_NE(SetValueText(speed, "true").error().find("bit"), std::string::npos);
    EXPECT_FALSE(SetValueText(Tagged("%IW2", "%IW2", "u16", "Level"), "5"));
}

TEST(BridgeTopics, ASetTooBigOrTooDeepIsRefusedUnparsed) {
    const BridgeTag name = Tagged("%MW2:string:4", "%MW2", "string:4", "Name");
    // 50,000 levels deep overflowed the parser's stack.
    const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
    const std::string wide = "\"" + std::string(kMostSetBytes, 'x') + "\"";
    const std::string nested = R"({"value": [[["x"]]]})";
    for (const std::string& payload : {deep, wide, nested}) {
        const auto text = SetValueText(name, payload);
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().find("bytes") != std::string::npos ||
                    text.error().find("deeper") != std::string::npos)
            << text.error();
    }
    // Brackets inside a string are text, not nesting.
    EXPECT_EQ(*SetValueText(name, R"({"value": "[[[["})"), "[[[[");
    EXPECT_EQ(SetResultPayload(""), R"({"ok":true})");
    EXPECT_EQ(SetResultPayload("no"), R"({"ok":false,"error":"no"})");
}

TEST(BridgeTopics, DiscoveryTellsEachTypeItsTruth) {
    MqttSettings mqtt;
    Device device{
        "press",
        plcmodbus::protocol::TcpTarget{"127.0.0.1"},
        1,
        1000,
        {},
        {Tagged("%QW0", "%QW0", "u16", "Count"), Tagged("%QW2:f32", "%QW2", "f32", "Speed"),
         Tagged("%MW0:string:8", "%MW0", "string:8", "Name"),
         Tagged("%IW0", "%IW0", "u16", "Level"), Tagged("%QX0.0", "%QX0.0", "bool", "Run")}};
    const auto messages = DiscoveryMessages(mqtt, device);
    ASSERT_EQ(messages.size(), 5u);
    const struct {
        const char* kind;
        std::vector<const char*> has;
    } expected[] = {
        {"/number/", {R"("min":0.0)", R"("max":65535.0)", R"("step":1.0)"}},
        {"/number/", {R"("max":3.4028234663852886e+38)", R"("step":0.001)"}},
        {"/text/", {R"("max":8)", R"("command_topic":"plant/press/Name/set")"}},
        {"/sensor/", {}},
        {"/switch/", {}},
    };
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_NE(messages[i].topic.find(expected[i].kind), std::string::npos) << messages[i].topic;
        for (const char* part : expected[i].has)
            EXPECT_NE(messages[i].payload.find(part), std::string::npos) << messages[i].payload;
        // Unavailable while the tag's own quality is not good.
        EXPECT_NE(messages[i].payload.find("value_json.quality == 'good'"), std::string::npos);
    }
    EXPECT_EQ(messages[3].payload.find("command_topic"), std::string::npos);
}

TEST(BridgeTopics, EngineeringUnitsLimitsAndRightsReachPayloadsAndDiscovery) {
    MqttSettings mqtt;
    const BridgeTag temp =
        Tagged("%MW10:s16;scale=0.1;unit=°C;min=-20;max=80", "%MW10", "s16", "Temp");
    const BridgeTag volts = Tagged("03:1;scale=0.5;offset=10;unit=V", "03:1", "u16", "Volts");
    const BridgeTag fixed = Tagged("%MW12;access=ro;unit=kWh", "%MW12", "u16", "Energy");
    Device device{
        "meter", plcmodbus::protocol::TcpTarget{"127.0.0.1"}, 1, 1000, {}, {temp, volts, fixed}};
    const auto messages = DiscoveryMessages(mqtt, device);
    ASSERT_EQ(messages.size(), 3u);
    for (const char* part :
         {R"("unit_of_measurement":"°C")", R"("min":-20.0)", R"("max":80.0)", R"("step":0.1)"})
        EXPECT_NE(messages[0].payload.find(part), std::string::npos) << messages[0].payload;
    // No limits given: the type's range after scale and offset, in steps of the scale.
    for (const char* part : {R"("min":10.0)", R"("max":32777.5)", R"("step":0.5)"})
        EXPECT_NE(messages[1].payload.find(part), std::string::npos) << messages[1].payload;
    // Read-only: a sensor, which takes no command.
    EXPECT_NE(messages[2].topic.find("/sensor/"), std::string::npos);
    EXPECT_EQ(messages[2].payload.find("command_topic"), std::string::npos);
    EXPECT_FALSE(SetValueText(fixed, "5"));

    const Reading reading{plcmodbus::protocol::Value(21.5), Quality::Good, ""};
    const std::string payload = ValuePayload(temp, reading, "2026-12-21T12:00:00.000Z");
    EXPECT_NE(payload.find(R"("value":21.5)"), std::string::npos) << payload;
    EXPECT_NE(payload.find(R"("unit":"°C")"), std::string::npos) << payload;
}

}  // namespace
