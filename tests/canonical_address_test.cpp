#include "convert/canonical_address.h"

#include <gtest/gtest.h>

#include <string>

using namespace plcmodbus;

TEST(CanonicalAddress, TakesTheIecFormAtItsOwnNumbers) {
    const struct {
        const char* text;
        int code;
        unsigned number;
    } cases[] = {
        {"%IW0", 4, 1},          {"%iw131070", 4, 65536}, {"%IX0.0", 2, 1},
        {"%IX8191.7", 2, 65536}, {"%QW0", 3, 2049},       {"%qw28670", 3, 16384},
        {"%QX1.7", 1, 2064},     {"%QX1791.7", 1, 16384}, {"%MW0", 3, 16385},
        {"%MW98302", 3, 65536},  {"%MX0.0", 1, 16385},    {"%mx6143.7", 1, 65536},
        {"%QW0010", 3, 2054},  // leading zeros say nothing else
    };
    for (const auto& c : cases) {
        const CanonicalCheck check = CheckCanonical(c.text);
        ASSERT_TRUE(check.address.has_value()) << c.text << ": " << check.problem;
        EXPECT_EQ(FunctionCode(check.address->entity.table), c.code) << c.text;
        EXPECT_EQ(check.address->entity.number(), c.number) << c.text;
        EXPECT_EQ(check.address->kind, ClassifyAddress(c.text));
    }
}

TEST(CanonicalAddress, RefusesWhatCouldBeAnotherVariable) {
    const struct {
        const char* text;
        const char* problem;  // a part of the message
        const char* meant;    // nullptr: none named
    } cases[] = {
        {"%QX1.8", "bit 8 is past 7; the next bit is %QX2.0", "%QX2.0"},
        {"%QX1.10", "bit 10 is past 7; it computes %QX2.2", "%QX2.2"},
        {"%QX1.07", "a bit from 0 to 7", "%QX1.7"},
        {"%QW-2", "no sign", nullptr},  // register 2048, below the outputs
        {"%IW-4", "no sign", nullptr},  // number -1
        {"%QW+4", "no sign", "%QW4"},
        {"%MW 10", "blanks", "%MW10"},
        {"%MW10 ", "blanks", "%MW10"},
        {"%IW2.5", "no fraction", nullptr},
        {"%QX1.7.1", "one '.'", nullptr},
        {"%QX12", "needs '.'", nullptr},
        {"%QX.3", "a byte, '.', and a bit", nullptr},
        {"%QW", "no location", nullptr},
        {"%QWabc", "digits only", nullptr},
        {"ABC", "not a PLC address", nullptr},
        {"%QW1", "holding register 2049.5, half of two registers", nullptr},
        {"%QW30000", "holding register 17049, past the output area, where %MW1328 lives", nullptr},
        {"%QX1792.0", "coil 16385, past the output area, where %MX0.0 lives", nullptr},
        {"%IW131072", "number 65537, which no Modbus request reaches", nullptr},
        {"%MX6144.0", "number 65537", nullptr},
        {"%IW99999999999999999999", "which no Modbus request reaches",
         nullptr},  // past any integer type
    };
    for (const auto& c : cases) {
        const CanonicalCheck check = CheckCanonical(c.text);
        EXPECT_FALSE(check.address.has_value()) << c.text;
        EXPECT_NE(check.problem.find(c.problem), std::string::npos)
            << c.text << ": " << check.problem;
        EXPECT_EQ(check.meant.value_or(""), c.meant ? c.meant : "") << c.text;
    }
}

TEST(CanonicalAddress, AreasFollowTheTable) {
    EXPECT_EQ(AreaNumbers(AddressKind::InputWord), std::make_pair(1u, 65536u));
    EXPECT_EQ(AreaNumbers(AddressKind::InputBit), std::make_pair(1u, 65536u));
    EXPECT_EQ(AreaNumbers(AddressKind::OutputWord), std::make_pair(2049u, 16384u));
    EXPECT_EQ(AreaNumbers(AddressKind::MemoryBit), std::make_pair(16385u, 65536u));
}
