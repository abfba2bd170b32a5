#include "convert/modbus_address.h"

#include <gtest/gtest.h>

#include <string>

using namespace plcmodbus;

namespace {

ModbusEntity Entity(int code, unsigned number) {
    return *EntityNumbered(*TableOfFunction(code), number);
}

}  // namespace

TEST(ModbusAddress, FunctionCodesAndReferences) {
    EXPECT_EQ(FunctionCode(AddressKind::OutputBit), 1);
    EXPECT_EQ(FunctionCode(AddressKind::InputBit), 2);
    EXPECT_EQ(FunctionCode(AddressKind::MemoryWord), 3);
    EXPECT_EQ(FunctionCode(AddressKind::InputWord), 4);
    EXPECT_EQ(FunctionCode(AddressKind::NoKind), 0);

    // The table's code is the one its caption starts with.
    for (const AddressKindInfo& info : kAddressKinds) {
        EXPECT_EQ(std::to_string(FunctionCode(info.kind)), info.functionCaption.substr(1, 1));
        EXPECT_EQ(info.functionCaption.substr(0, 1), "0");
    }

    EXPECT_EQ(ModiconReference(Entity(3, 2049)), "402049");
    EXPECT_EQ(ModiconReference(Entity(1, 1)), "000001");
    EXPECT_EQ(ModiconReference(Entity(4, 1)), "300001");
    EXPECT_EQ(ModiconReference(Entity(2, 65536)), "165536");
    EXPECT_EQ(Entity(3, 2049).wire, 2048);
    EXPECT_EQ(Entity(2, 65536).wire, 65535);
}

TEST(ModbusAddress, ParsesItems) {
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
        // Blanks around the code, the number and the reference, as around address numbers.
        {"3: 1", 3, 1},
        {"03:2049 ", 3, 2049},
        {" 03 : 2049\t", 3, 2049},
        {" 402049 ", 3, 2049},
        {"3:2 049", 0, 0},
        {"4 02049", 0, 0},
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
            EXPECT_EQ(FunctionCode(parsed->table), c.code) << c.item;
            EXPECT_EQ(parsed->number(), c.number) << c.item;
        }
    }
}

TEST(ModbusAddress, ReverseFindsThePlcAddress) {
    const struct {
        int code;
        unsigned number;
        const char* plc;  // nullptr: no PLC address maps there
    } cases[] = {
        {3, 2049, "%QW0"},   {3, 2050, "%QW2"},   {3, 16384, "%QW28670"},  {3, 16385, "%MW0"},
        {1, 2049, "%QX0.0"}, {1, 2064, "%QX1.7"}, {1, 16385, "%MX0.0"},    {2, 1, "%IX0.0"},
        {2, 9, "%IX1.0"},    {4, 1, "%IW0"},      {4, 65536, "%IW131070"}, {3, 2048, nullptr},
        {1, 1, nullptr},
    };
    for (const auto& c : cases) {
        const auto plc = PlcAddressFor(Entity(c.code, c.number));
        if (!c.plc) {
            EXPECT_FALSE(plc.has_value()) << c.code << ":" << c.number;
        } else {
            EXPECT_EQ(plc.value_or("none"), c.plc);
        }
    }
}

// For every function code and every number in range, the PLC address found maps back
// onto the same function and number; the numbers below each function's lowest base
// have no PLC address.
TEST(ModbusAddress, RoundTripForEveryNumber) {
    for (int code = 1; code <= 4; ++code) {
        const unsigned lowest = (code == 1 || code == 3) ? 2049 : 1;
        for (unsigned number = 1; number <= kHighestEntityNumber; ++number) {
            const auto plc = PlcAddressFor(Entity(code, number));
            if (number < lowest) {
                ASSERT_FALSE(plc.has_value()) << code << ":" << number;
                continue;
            }
            ASSERT_TRUE(plc.has_value()) << code << ":" << number;
            const auto back = EntityOf(ConvertAddress(*plc));
            ASSERT_TRUE(back.has_value()) << *plc;
            ASSERT_EQ(*back, Entity(code, number)) << *plc;
        }
    }
}

TEST(ModbusAddress, EntityNeedsAWholeNumberInRange) {
    const struct {
        const char* address;
        bool entity;
    } cases[] = {
        {"%IW0", true},      {"%IW131070", true}, {"%IW131072", false},  // 65537
        {"%IW1", false},     {"%IW-2", false},    {"%IW-4", false},      // 1.5, 0, -1
        {"%IX1.2.5", false}, {"ABC", false},      {"%IW", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntityOf(ConvertAddress(c.address)).has_value(), c.entity) << c.address;
    }
}
