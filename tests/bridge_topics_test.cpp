#include "bridge/topics.h"

#include <gtest/gtest.h>

namespace {

using namespace plcmodbus::bridge;

BridgeTag Tagged(const char* listed, const char* address, const char* type, const char* name) {
    return {*plcmodbus::protocol::ParseTag(listed), address, type, name};
}

TEST(BridgeTopics, NamesNeverGiveATopicAMeaning) {
    EXPECT_EQ(TopicLevel("Speed"), "Speed");
    EXPECT_EQ(TopicLevel("a/b+c#d"), "a_b_c_d");
    EXPECT_EQ(TopicLevel("tab\there"), "tab_here");
    EXPECT_EQ(TopicLevel("Drehzahl °C"), "Drehzahl °C");  // UTF-8 is a topic's own
}

TEST(BridgeTopics, ValuesAreJsonOfTheirKind) {
    const struct {
        BridgeTag tag;
        plcmodbus::protocol::Value value;
        const char* payload;
    } cases[] = {
        {Tagged("%QW0:f32", "%QW0", "f32", "Speed"), 1450.5f,
         R"({"value":1450.5,"address":"%QW0","type":"f32","time":"T"})"},
        {Tagged("%QX0.0", "%QX0.0", "bool", "Run"), true,
         R"({"value":true,"address":"%QX0.0","type":"bool","time":"T"})"},
        {Tagged("%MW0:hex", "%MW0", "hex", "Raw"), plcmodbus::protocol::HexWord{0x04D2},
         R"({"value":"0x04D2","address":"%MW0","type":"hex","time":"T"})"},
        {Tagged("%MW2:string:4", "%MW2", "string:4", "Name"), plcmodbus::protocol::Text{"P\"1"},
         R"({"value":"P\"1","address":"%MW2","type":"string:4","time":"T"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ValuePayload(c.tag, c.value, "T"), c.payload);
}

TEST(BridgeTopics, ASetPayloadIsAValueOrAnObjectWithOne) {
    const BridgeTag speed = Tagged("%QW0:f32", "%QW0", "f32", "Speed");
    const struct {
        const char* payload;
        const char* text;  // nullptr: refused
    } cases[] = {
        {"1500", "1500"},    {R"({"value": 1500})", "1500"},      {"true", "1"},
        {"Pump1", "Pump1"},  {R"("0x04D2")", "0x04D2"},           {R"({"speed": 1})", nullptr},
        {"[1, 2]", nullptr}, {R"({"value": 1, "x": 2})", nullptr}};
    for (const auto& c : cases) {
        const auto text = SetValueText(speed, c.payload);
        if (c.text) {
            ASSERT_TRUE(text) << c.payload << ": " << text.error();
            EXPECT_EQ(*text, c.text);
        } else {
            EXPECT_FALSE(text) << c.payload;
        }
    }
    EXPECT_FALSE(SetValueText(Tagged("%IW2", "%IW2", "u16", "Level"), "5"));
    EXPECT_EQ(SetResultPayload(""), R"({"ok":true})");
    EXPECT_EQ(SetResultPayload("no"), R"({"ok":false,"error":"no"})");
}

}  // namespace
