#include "modbus_mapping.h"

#include <gtest/gtest.h>

#include <string>

using namespace plcmodbus;
using namespace plcmodbus::cli;

TEST(ModbusMapping, FunctionCodesAndReferences) {
    EXPECT_EQ(FunctionCode(AddressKind::OutputBit), 1);
    EXPECT_EQ(FunctionCode(AddressKind::InputBit), 2);
    EXPECT_EQ(FunctionCode(AddressKind::MemoryWord), 3);
    EXPECT_EQ(FunctionCode(AddressKind::InputWord), 4);
    EXPECT_EQ(FunctionCode(AddressKind::NoKind), 0);

    EXPECT_EQ(ModiconReference({3, 2049}), "402049");
    EXPECT_EQ(ModiconReference({1, 1}), "000001");
    EXPECT_EQ(ModiconReference({4, 1}), "300001");
    EXPECT_EQ(ModiconReference({2, 65536}), "165536");
}

TEST(ModbusMapping, ParsesItems) {
    const struct {
        std::string item;
        int code;  // 0: not an item
        unsigned number;
    } cases[] = {
        {"03:2049", 3, 2049},
        {"3:2049", 3, 2049},
        {"01:16385", 1, 16385},
        {"04:1", 4, 1},
        {"2:65536", 2, 65536},
        {"402050", 3, 2050},
        {"40001", 3, 1},
        {"00001", 1, 1},
        {"100010", 2, 10},
        {"365536", 4, 65536},
        // Malformed or out of range.
        {"05:1", 0, 0},
        {"00:1", 0, 0},
        {"003:1", 0, 0},
        {"3:0", 0, 0},
        {"3:65537", 0, 0},
        {"3:", 0, 0},
        {":1", 0, 0},
        {"3:-1", 0, 0},
        {"3:+1", 0, 0},
        {"3: 1", 0, 0},
        {"3:1.5", 0, 0},
        {"3:99999999999", 0, 0},
        {"200001", 0, 0},
        {"400000", 0, 0},
        {"465537", 0, 0},
        {"4000", 0, 0},
        {"4000001", 0, 0},
        {"4o001", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseModbusItem(c.item);
        if (c.code == 0) {
            EXPECT_FALSE(parsed.has_value()) << c.item;
        } else {
            ASSERT_TRUE(parsed.has_value()) << c.item;
            EXPECT_EQ(parsed->code, c.code) << c.item;
            EXPECT_EQ(parsed->number, c.number) << c.item;
        }
    }
}

TEST(ModbusMapping, ReverseFindsThePlcAddress) {
    const struct {
        ModbusAddress modbus;
        const char* plc;  // nullptr: no PLC address maps there
    } cases[] = {
        {{3, 2049}, "%QW0"},    {{3, 2050}, "%QW2"},       {{3, 16384}, "%QW28670"},
        {{3, 16385}, "%MW0"},   {{1, 2049}, "%QX0.0"},     {{1, 2064}, "%QX1.7"},
        {{1, 16385}, "%MX0.0"}, {{2, 1}, "%IX0.0"},        {{2, 9}, "%IX1.0"},
        {{4, 1}, "%IW0"},       {{4, 65536}, "%IW131070"}, {{3, 2048}, nullptr},
        {{1, 1}, nullptr},
    };
    for (const auto& c : cases) {
        const auto plc = PlcAddressFor(c.modbus);
        if (!c.plc) {
            EXPECT_FALSE(plc.has_value()) << c.modbus.code << ":" << c.modbus.number;
        } else {
            EXPECT_EQ(plc.value_or("none"), c.plc);
        }
    }
}

// For every function code and every number in range, the PLC address found maps back
// onto the same function and number; the numbers below each function's lowest base
// have no PLC address.
TEST(ModbusMapping, RoundTripForEveryNumber) {
    for (int code = 1; code <= 4; ++code) {
        const unsigned lowest = (code == 1 || code == 3) ? 2049 : 1;
        for (unsigned number = 1; number <= kHighestEntityNumber; ++number) {
            const auto plc = PlcAddressFor({code, number});
            if (number < lowest) {
                ASSERT_FALSE(plc.has_value()) << code << ":" << number;
                continue;
            }
            ASSERT_TRUE(plc.has_value()) << code << ":" << number;
            const auto back = EntityAddress(ConvertAddress(*plc));
            ASSERT_TRUE(back.has_value()) << *plc;
            ASSERT_EQ(back->code, code) << *plc;
            ASSERT_EQ(back->number, number) << *plc;
        }
    }
}

TEST(ModbusMapping, EntityAddressNeedsAWholeNumberInRange) {
    const struct {
        const char* address;
        bool entity;
    } cases[] = {
        {"%IW0", true},      {"%IW131070", true}, {"%IW131072", false},  // 65537
        {"%IW1", false},     {"%IW-2", false},    {"%IW-4", false},      // 1.5, 0, -1
        {"%IX1.2.5", false}, {"ABC", false},      {"%IW", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntityAddress(ConvertAddress(c.address)).has_value(), c.entity) << c.address;
    }
}
