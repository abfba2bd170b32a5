#include "protocol/value.h"

#include <gtest/gtest.h>

#include <string>

using namespace plcmodbus;
using namespace plcmodbus::protocol;

TEST(Tag, TypesAndTheirRegisters) {
    const struct {
        const char* text;
        const char* error;  // part of it; "" for a good tag
        unsigned width;
    } cases[] = {
        {"%MW10", "", 1},
        {"%MW10:f32", "", 2},
        {"%MW10:REAL", "", 2},
        {"%MW10:real", "", 2},
        {"%IW0:s32", "", 2},
        {"%IW0:LREAL", "", 4},
        {"%MW10:string:5", "", 3},
        {"%MW10:STRING[4]", "", 2},
        {"%QX1.7", "", 1},
        {"%QX1.7:BOOL", "", 1},
        {"%QX1.7:u16", "%QX1.7 is a bit address, and u16 a word type", 0},
        {"%MW10:bool", "%MW10 is a word address, and bool a bit type", 0},
        {"%MW10:f128", "unknown type 'f128'", 0},
        {"%MW10:u16:CDAB", "a byte order is for 32- and 64-bit values", 0},
        {"%QW28670:u32",
         "a u32 takes holding registers 16384 to 16385, past the end of its area at 16384, "
         "where %MW0 lives",
         0},
        {"%QW28668:u32", "", 2},
        {"%QW28664:u64", "", 4},
        {"%QW28666:u64", "16382 to 16385, past the end of its area", 0},
        {"%MW98302:f32", "65536 to 65537, past the end of its area at 65536", 0},
        {"%QX1.8", "bit 8 is past 7", 0},
    };
    for (const auto& c : cases) {
        const Result<Tag> check = ParseTag(c.text);
        if (*c.error) {
            EXPECT_FALSE(check) << c.text;
            EXPECT_NE(check.error().find(c.error), std::string::npos)
                << c.text << ": " << check.error();
        } else {
            ASSERT_TRUE(check) << c.text << ": " << check.error();
            EXPECT_EQ(check->width(), c.width) << c.text;
        }
    }
    // --type and --byte-order for all; a suffix wins over both.
    const Tag all = *ParseTag("%MW10", {ValueType::F64}, ByteOrder::DCBA);
    EXPECT_EQ(all.width(), 4u);
    EXPECT_EQ(all.order, ByteOrder::DCBA);
    EXPECT_EQ(ParseTag("%MW10:u32:badc", {ValueType::F64}, ByteOrder::DCBA)->order,
              ByteOrder::BADC);
    EXPECT_TRUE(ParseTag("%QX0.0", {ValueType::F32})->isBit());  // --type is for words
}

TEST(Tag, PlainModbusItemsNameADevicesOwnRegisters) {
    using plcmodbus::ModbusTable;
    const struct {
        const char* text;
        const char* error;  // part of it; "" for a good tag
        ModbusTable table;
        unsigned wire, width;
    } cases[] = {
        {"03:1", "", ModbusTable::HoldingRegisters, 0, 1},
        {"3:2", "", ModbusTable::HoldingRegisters, 1, 1},
        {"400001", "", ModbusTable::HoldingRegisters, 0, 1},
        {"40001", "", ModbusTable::HoldingRegisters, 0, 1},
        {"465536", "", ModbusTable::HoldingRegisters, 65535, 1},
        {"04:1", "", ModbusTable::InputRegisters, 0, 1},
        {"300010:f32:cdab", "", ModbusTable::InputRegisters, 9, 2},
        {"01:1", "", ModbusTable::Coils, 0, 1},
        {"000001", "", ModbusTable::Coils, 0, 1},
        {"02:1:bool", "", ModbusTable::DiscreteInputs, 0, 1},
        {"03:1:u32", "", ModbusTable::HoldingRegisters, 0, 2},
        {"03:0", "neither a PLC address nor a Modbus item", ModbusTable::Coils, 0, 0},
        {"05:1", "neither a PLC address nor a Modbus item", ModbusTable::Coils, 0, 0},
        {"400000", "neither a PLC address nor a Modbus item", ModbusTable::Coils, 0, 0},
        {"03:1:bool", "03:1 is a register, and bool a bit type", ModbusTable::Coils, 0, 0},
        {"01:1:u16", "01:1 is a bit, and u16 a word type", ModbusTable::Coils, 0, 0},
        {"03:65536:u32", "runs past the last entity of its table", ModbusTable::Coils, 0, 0},
        {"03:1:f128", "unknown type 'f128'", ModbusTable::Coils, 0, 0},
    };
    for (const auto& c : cases) {
        const Result<Tag> tag = ParseTag(c.text);
        if (*c.error) {
            ASSERT_FALSE(tag) << c.text;
            EXPECT_NE(tag.error().find(c.error), std::string::npos)
                << c.text << ": " << tag.error();
            continue;
        }
        ASSERT_TRUE(tag) << c.text << ": " << tag.error();
        EXPECT_TRUE(tag->plain()) << c.text;
        EXPECT_EQ(tag->address.entity.table, c.table) << c.text;
        EXPECT_EQ(tag->address.entity.wire, c.wire) << c.text;
        EXPECT_EQ(tag->width(), c.width) << c.text;
    }
    // The PLC's own addresses keep their meaning and their errors.
    EXPECT_FALSE(ParseTag("%MW10")->plain());
    EXPECT_NE(ParseTag("%QW1").error().find("half of two registers"), std::string::npos);
}

TEST(Tag, EngineeringFieldsScaleLimitAndGuardAValue) {
    const Tag temp = *ParseTag("%MW10:s16;scale=0.1;offset=-40;unit=°C;min=-20;max=80");
    EXPECT_EQ(temp.engineering.unit, "°C");
    EXPECT_EQ(temp.width(), 1u);
    const struct {
        std::uint16_t raw;
        const char* shown;
    } reads[] = {{1234, "83.4"}, {0, "-40"}, {static_cast<std::uint16_t>(-5), "-40.5"}};
    for (const auto& r : reads)
        EXPECT_EQ(*FormatValue(temp, std::vector<std::uint16_t>{r.raw}), r.shown);
    // A whole result stays whole; a float is scaled as it is.
    EXPECT_EQ(*FormatValue(*ParseTag("03:1;scale=2"), std::vector<std::uint16_t>{21}), "42");
    EXPECT_EQ(*FormatValue(*ParseTag("03:1:f32;scale=10"), std::vector<std::uint16_t>{0x3FC0, 0}),
              "15");

    const struct {
        const char* value;
        const char* error;  // part of it; "" when it is written
        std::uint16_t raw;
    } writes[] = {
        {"12.34", "", 523},  // (12.34 + 40) / 0.1, to the nearest
        {"-20", "", 200},
        {"80.1", "above the tag's max of 80", 0},
        {"-21", "below the tag's min of -20", 0},
        {"x", "is not a number", 0},
    };
    for (const auto& w : writes) {
        const auto encoded = EncodeValue(temp, w.value);
        if (*w.error) {
            ASSERT_FALSE(encoded) << w.value;
            EXPECT_NE(encoded.error().find(w.error), std::string::npos) << encoded.error();
        } else {
            ASSERT_TRUE(encoded) << w.value << ": " << encoded.error();
            EXPECT_EQ(*encoded, std::vector<std::uint16_t>{w.raw}) << w.value;
        }
    }
    // A raw value past the type: refused with what it would have been.
    EXPECT_NE(EncodeValue(*ParseTag("%MW10:u16;scale=0.001"), "100").error().find("raw 100000"),
              std::string::npos);
    EXPECT_NE(EncodeValue(*ParseTag("%MW10;access=ro"), "1").error().find("read-only"),
              std::string::npos);

    // The value's '=' follows the fields.
    const Assignment a = ParseAssignment("%MW10:s16;scale=0.1;max=80=12.5", {}, ByteOrder::ABCD);
    EXPECT_EQ(a.address, "%MW10:s16;scale=0.1;max=80");
    EXPECT_EQ(a.value, "12.5");
    EXPECT_EQ(a.entities, std::vector<std::uint16_t>{125});
    EXPECT_EQ(ParseAssignment("%MW10:string:4=a;b=c", {}, ByteOrder::ABCD).value, "a;b=c");

    for (const char* bad : {"%QX0.0;scale=2", "%MW10;scale=0", "%MW10;min=2;max=1",
                            "%MW10;deadband=-1", "%MW10;scale=x", "%MW10;scale=1;scale=2",
                            "%MW10;access=rx", "%MW10;colour=red", "%MW10:string:4;max=3"})
        EXPECT_FALSE(ParseTag(bad)) << bad;
}

TEST(Value, EncodesRangeCheckedAndReadsBack) {
    const struct {
        const char* tag;
        const char* value;
        std::vector<std::uint16_t> registers;  // empty: refused
        const char* shown;                     // as read back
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
        {"%MW0:f32", "inf", {}, ""},
        // Nothing that would be written as another value: 0 for a tiny one, the largest
        // f32 for one past it. What is written is shown as it is.
        {"%MW0:f32", "1e-50", {}, ""},
        {"%MW0:f32", "-7e-46", {}, ""},
        {"%MW0:f32", "3.5e38", {}, ""},
        {"%MW0:f32", "3.4028235e+38", {0x7F7F, 0xFFFF}, "3.4028235e+38"},
        {"%MW0:f32", "1e-45", {0x0000, 0x0001}, "1e-45"},
        {"%MW0:f32", "16777217", {0x4B80, 0x0000}, "16777216"},
        {"%MW0:f32", "-0", {0x8000, 0x0000}, "-0"},
        {"%MW0:f64", "1e-400", {}, ""},
        {"%MW0:f64", "5e-324", {0, 0, 0, 1}, "5e-324"},
        // The byte orders, on one value: its bytes 12 34 56 78 as A B C D.
        {"%MW0:u32:ABCD", "305419896", {0x1234, 0x5678}, "305419896"},
        {"%MW0:u32:CDAB", "305419896", {0x5678, 0x1234}, "305419896"},
        {"%MW0:u32:BADC", "305419896", {0x3412, 0x7856}, "305419896"},
        {"%MW0:u32:DCBA", "305419896", {0x7856, 0x3412}, "305419896"},
        {"%MW0:u64", "81985529216486895", {0x0123, 0x4567, 0x89AB, 0xCDEF}, "81985529216486895"},
        {"%MW0:u64:CDAB",
         "81985529216486895",
         {0xCDEF, 0x89AB, 0x4567, 0x0123},
         "81985529216486895"},
        {"%MW0:u64:DCBA",
         "81985529216486895",
         {0xEFCD, 0xAB89, 0x6745, 0x2301},
         "81985529216486895"},
        {"%MW0:u64", "18446744073709551616", {}, ""},
        {"%MW0:s64", "-2", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}, "-2"},
        {"%MW0:s64", "-9223372036854775808", {0x8000, 0, 0, 0}, "-9223372036854775808"},
        {"%MW0:f64", "1.5", {0x3FF8, 0, 0, 0}, "1.5"},
        {"%MW0:f64:BADC", "1.5", {0xF83F, 0, 0, 0}, "1.5"},
        {"%MW0:f64", "1e309", {}, ""},
        {"%MW0:string:3", "AB", {0x4142, 0x0000}, "AB"},
        {"%MW0:string:3", "ABC", {0x4142, 0x4300}, "ABC"},
        {"%MW0:string:3", "ABCD", {}, ""},
        // A string as read shows it: \\ for a backslash, \xHH for a byte.
        {"%MW0:string:4", "a\\\\\\x01", {0x615C, 0x0100}, "a\\\\\\x01"},
        {"%MW0:string:4", "\\xc3\\xA9", {0xC3A9, 0x0000}, "\\xC3\\xA9"},
        {"%MW0:string:4", "C:\\path", {}, ""},
        {"%MW0:string:4", "\\x4", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "=" + c.value);
        const Result<Tag> tag = ParseTag(c.tag);
        ASSERT_TRUE(tag) << tag.error();
        const auto encoded = EncodeValue(*tag, c.value);
        EXPECT_EQ(encoded ? *encoded : std::vector<std::uint16_t>{}, c.registers);
        EXPECT_EQ(encoded.error().empty(), !c.registers.empty()) << encoded.error();
        if (c.registers.empty()) continue;
        EXPECT_EQ(FormatValue(*tag, *encoded), c.shown);
    }
    // A string of an odd length ends before the last register's second byte.
    EXPECT_EQ(FormatValue(*ParseTag("%MW0:string:3"), std::vector<std::uint16_t>{0x4142, 0x4344}),
              "ABC");
    // A value only from exactly the registers the tag takes.
    EXPECT_EQ(FormatValue(*ParseTag("%MW0:f64"), std::vector<std::uint16_t>(2)), std::nullopt);
}

// Every value read shows is taken back by write as the same registers.
TEST(Value, WhatReadShowsWritesBackBitForBit) {
    const struct {
        const char* tag;
        std::vector<std::uint16_t> registers;
    } cases[] = {
        {"%QX0.0", {1}},
        {"%QW0", {0xFFFF}},
        {"%QW0:s16", {0x8000}},
        {"%QW0:hex", {0x00AF}},
        {"%MW0:u32:CDAB", {0xFFFF, 0xFFFE}},
        {"%MW0:s32", {0x8000, 0x0000}},
        {"%MW0:u64", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"%MW0:s64:DCBA", {0x0080, 0, 0, 0}},
        {"%MW0:f32", {0x7F7F, 0xFFFF}},  // the largest
        {"%MW0:f32", {0xFF7F, 0xFFFF}},
        {"%MW0:f32", {0x0000, 0x0001}},  // the smallest above 0
        {"%MW0:f32", {0x8000, 0x0000}},  // -0
        {"%MW0:f32:BADC", {0xCC3D, 0xCDCC}},
        {"%MW0:f64", {0x7FEF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"%MW0:f64", {0x0000, 0x0000, 0x0000, 0x0001}},
        {"%MW0:f64", {0x3FB9, 0x9999, 0x9999, 0x999A}},
        {"%MW0:string:6", {0x5C7F, 0xFF20, 0x0000}},
        {"%MW0:string:4", {0x4142, 0x4344}},
    };
    for (const auto& c : cases) {
        const Result<Tag> tag = ParseTag(c.tag);
        ASSERT_TRUE(tag) << tag.error();
        const auto shown = FormatValue(*tag, c.registers);
        ASSERT_TRUE(shown);
        SCOPED_TRACE(std::string(c.tag) + " shown as " + *shown);
        const auto written = EncodeValue(*tag, *shown);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, c.registers);
    }
}

TEST(Value, JsonNumbersAreNumbersOnly) {
    // The registers a device sends, and whether JSON shows the value as a number.
    const struct {
        const char* tag;
        std::vector<std::uint16_t> registers;
        bool number;
    } cases[] = {
        {"%MW0:s64", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}, true},
        {"%MW0:f32", {0x60AD, 0x78EC}, true},    // 1e+20
        {"%MW0:f32", {0x7FC0, 0x0000}, false},   // nan
        {"%MW0:f64", {0xFFF0, 0, 0, 0}, false},  // -inf
        {"%MW0:hex", {0x0001}, false},
        {"%MW0:string:2", {0x3132}, false},  // "12"
        {"%MX0.0", {1}, true},               // 1
    };
    for (const auto& c : cases) {
        const auto value = DecodeValue(*ParseTag(c.tag), c.registers);
        ASSERT_TRUE(value) << c.tag;
        EXPECT_EQ(IsNumber(*value), c.number) << c.tag << " " << ValueText(*value);
    }
}

// What a watch compares: the same registers are the same value, a NaN included; other
// registers are another, -0 included.
TEST(Value, SameValueIsSameRegisters) {
    const Tag f32 = *ParseTag("%MW0:f32");
    const auto value = [&](std::vector<std::uint16_t> registers) {
        return *DecodeValue(f32, registers);
    };
    EXPECT_TRUE(SameValue(value({0x7FC0, 0}), value({0x7FC0, 0})));
    EXPECT_FALSE(SameValue(value({0, 0}), value({0x8000, 0})));
    EXPECT_FALSE(SameValue(value({0x3FC0, 0}), value({0x3FC0, 1})));
    EXPECT_FALSE(SameValue(*DecodeValue(*ParseTag("%MW0:u16"), std::vector<std::uint16_t>{1}),
                           *DecodeValue(*ParseTag("%MW0:s16"), std::vector<std::uint16_t>{1})));
}
