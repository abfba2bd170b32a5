#include "convert/convert_address.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace plcmodbus;

TEST(ParseAddressNumber, ReadsPlainDecimals) {
    const struct {
        std::string part;
        double value;
    } cases[] = {
        {"0", 0},
        {"12", 12},
        {"2.5", 2.5},
        {"+7", 7},
        {"-3", -3},
        {" 5", 5},
        {"5\t", 5},
        {" \t-1.25 ", -1.25},
        {"007", 7},
        {"0.000", 0},
        {std::string(400, '0') + "1", 1},
    };
    for (const auto& c : cases) {
        const auto value = ParseAddressNumber(c.part);
        ASSERT_TRUE(value.has_value()) << c.part;
        EXPECT_EQ(*value, c.value) << c.part;
    }
}

TEST(ParseAddressNumber, RejectsEverythingElse) {
    const std::string parts[] = {
        "",
        " ",
        "+",
        "-",
        ".5",
        "5.",
        "1e3",
        "0x10",
        "1,000",
        "1 000",
        "--1",
        "+-1",
        "1.2.3",
        "abc",
        "5a",
        "１２",  // full-width digits
        std::string("1\0", 2),
        "nan",
        "inf",
        "1" + std::string(400, '0'),  // beyond the finite doubles
    };
    for (const auto& part : parts) {
        EXPECT_FALSE(ParseAddressNumber(part).has_value()) << part;
    }
}

TEST(FormatAddressNumber, WritesPlainDecimalForms) {
    const struct {
        double value;
        std::string text;
    } cases[] = {
        {1, "1"},           {51, "51"},
        {2049, "2049"},     {-4, "-4"},
        {-0.0, "0"},        {2.5, "2.5"},
        {2049.5, "2049.5"}, {16385.5, "16385.5"},
        {1.25, "1.25"},     {1e20, "100000000000000000000"},
        {-0.5, "-0.5"},     {0.1, "0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatAddressNumber(c.value), c.text) << c.value;
    }
}

TEST(FormatAddressNumber, ReadsBackAsTheSameDouble) {
    const double values[] = {
        0.1 + 0.2,
        1.0 / 3.0,
        123456789.125,
        -98765.4321,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        std::nextafter(2049.0, 0.0),
    };
    for (const double v : values) {
        const std::string text = FormatAddressNumber(v);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        const auto back = ParseAddressNumber(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, v) << text;
    }
}
