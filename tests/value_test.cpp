#include "protocol/value.h"

#include <gtest/gtest.h>

#include <string>

using namespace plcmodbus;
using namespace plcmodbus::modbus;

TEST(Tag, TypesAndTheirRegisters) {
    const struct {
        const char* text;
        const char* error;  // part of it; "" for a good tag
        unsigned width;
    } cases[] = {
        {"%MW10", "", 1},
        {"%MW10:f32", "", 2},
        {"%IW0:s32", "", 2},
        {"%QX1.7", "", 1},
        {"%QX1.7:u16", "a bit address takes no type", 0},
        {"%MW10:f64", "unknown type 'f64'", 0},
        {"%QW28670:u32", "16385 is past the area of %QW28670", 0},
        {"%QW28668:u32", "", 2},
        {"%MW98302:f32", "65537 is past the area", 0},
        {"%QX1.8", "bit 8 is past 7", 0},
    };
    for (const auto& c : cases) {
        const Result<Tag> check = ParseTag(c.text, ValueType::U16);
        if (*c.error) {
            EXPECT_FALSE(check) << c.text;
            EXPECT_NE(check.error().find(c.error), std::string::npos)
                << c.text << ": " << check.error();
        } else {
            ASSERT_TRUE(check) << c.text << ": " << check.error();
            EXPECT_EQ(check->width(), c.width) << c.text;
        }
    }
    EXPECT_EQ(ParseTag("%MW10", ValueType::F32)->width(), 2u);  // --type for all
}

TEST(Value, EncodesRangeCheckedAndReadsBack) {
    const struct {
        const char* tag;
        const char* value;
        std::vector<std::uint16_t> big;  // empty: refused
        const char* shown;               // as read back
    } cases[] = {
        {"%QX0.0", "1", {1}, "1"},
        {"%QX0.0", "2", {}, ""},
        {"%QW0", "65535", {65535}, "65535"},
        {"%QW0", "65536", {}, ""},
        {"%QW0", "-1", {}, ""},
        {"%QW0", "+1", {}, ""},
        {"%QW0", " 1", {}, ""},
        {"%QW0:s16", "-32768", {0x8000}, "-32768"},
        {"%QW0:s16", "32768", {}, ""},
        {"%QW0:hex", "0x04D2", {0x04D2}, "0x04D2"},
        {"%QW0:hex", "0xbeef", {0xBEEF}, "0xBEEF"},
        {"%QW0:hex", "04D2", {}, ""},
        {"%QW0:hex", "0x10000", {}, ""},
        {"%MW0:u32", "305419896", {0x1234, 0x5678}, "305419896"},
        {"%MW0:u32", "4294967296", {}, ""},
        {"%MW0:s32", "-2", {0xFFFF, 0xFFFE}, "-2"},
        {"%MW0:f32", "1.5", {0x3FC0, 0x0000}, "1.5"},
        {"%MW0:f32", "0.1", {0x3DCC, 0xCCCD}, "0.1"},
        {"%MW0:f32", "1e39", {}, ""},
        {"%MW0:f32", "nan", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "=" + c.value);
        const Tag tag = *ParseTag(c.tag, ValueType::U16);
        const auto encoded = EncodeValue(tag, c.value, WordOrder::HighFirst);
        EXPECT_EQ(encoded ? *encoded : std::vector<std::uint16_t>{}, c.big);
        EXPECT_EQ(encoded.error().empty(), !c.big.empty()) << encoded.error();
        if (c.big.empty()) continue;
        EXPECT_EQ(FormatValue(tag, *encoded, WordOrder::HighFirst), c.shown);
        // Low word first stores the same value with the registers swapped.
        const auto little = EncodeValue(tag, c.value, WordOrder::LowFirst);
        EXPECT_EQ(std::vector<std::uint16_t>(little->rbegin(), little->rend()), c.big);
        EXPECT_EQ(FormatValue(tag, *little, WordOrder::LowFirst), c.shown);
    }
}
