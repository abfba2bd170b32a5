#include "convert/convert_address.h"

#include <gtest/gtest.h>

#include <string>

using namespace plcmodbus;

namespace {

void ExpectNumber(const ConversionResult& r, std::string_view caption, const std::string& number) {
    EXPECT_EQ(r.functionCaption, caption);
    EXPECT_EQ(r.resultText, number);
    ASSERT_TRUE(r.value.has_value());
    EXPECT_EQ(FormatAddressNumber(*r.value), number);
}

}  // namespace

TEST(ConvertAddress, MapsAllSixKinds) {
    const struct {
        std::string text;
        AddressKind kind;
        std::string_view caption;
        std::string number;
    } cases[] = {
        {"%IW0", AddressKind::InputWord, "04: INPUT REGISTER", "1"},
        {"%IW100", AddressKind::InputWord, "04: INPUT REGISTER", "51"},
        {"%iw3", AddressKind::InputWord, "04: INPUT REGISTER", "2.5"},
        {"%IX0.0", AddressKind::InputBit, "02: INPUT STATUS", "1"},
        {"%IX1.7", AddressKind::InputBit, "02: INPUT STATUS", "16"},
        {"%IX2.5", AddressKind::InputBit, "02: INPUT STATUS", "22"},
        {"%IX10.3", AddressKind::InputBit, "02: INPUT STATUS", "84"},
        {"%IX0.9", AddressKind::InputBit, "02: INPUT STATUS", "10"},
        {"%IX1.8", AddressKind::InputBit, "02: INPUT STATUS", "17"},
        {"%IX1.2.5", AddressKind::InputBit, "02: INPUT STATUS",
         "11.5"},  // later dots belong to the bit
        {"%QW0", AddressKind::OutputWord, "03: HOLDING REGISTER", "2049"},
        {"%QW1", AddressKind::OutputWord, "03: HOLDING REGISTER", "2049.5"},
        {"%QX0.0", AddressKind::OutputBit, "01: COIL STATUS", "2049"},
        {"%MW0", AddressKind::MemoryWord, "03: HOLDING REGISTER", "16385"},
        {"%MW1", AddressKind::MemoryWord, "03: HOLDING REGISTER", "16385.5"},
        {"%mx0.0", AddressKind::MemoryBit, "01: COIL STATUS", "16385"},
        {"%MW 10 ", AddressKind::MemoryWord, "03: HOLDING REGISTER", "16390"},
        {"%IW-4", AddressKind::InputWord, "04: INPUT REGISTER", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ConversionResult r = ConvertAddress(c.text);
        EXPECT_EQ(r.kind, c.kind);
        ExpectNumber(r, c.caption, c.number);
    }
}

TEST(ConvertAddress, UnknownPrefixGivesTheErrorWithoutCaption) {
    for (const std::string text : {"ABC", "", " %IW0", "%IY3", "%"}) {
        SCOPED_TRACE(text);
        const ConversionResult r = ConvertAddress(text);
        EXPECT_EQ(r.kind, AddressKind::NoKind);
        EXPECT_TRUE(r.functionCaption.empty());
        EXPECT_EQ(r.resultText, "PLC地址不正确！");
        EXPECT_FALSE(r.value.has_value());
    }
}

TEST(ConvertAddress, MalformedLocationGivesTheErrorWithTheKindsCaption) {
    const struct {
        std::string text;
        AddressKind kind;
    } cases[] = {
        {"%IW", AddressKind::InputWord},
        {"%IWabc", AddressKind::InputWord},
        {"%QW1e3", AddressKind::OutputWord},
        {"%IX.3", AddressKind::InputBit},
        {"%IX0.", AddressKind::InputBit},
        {"%IX12", AddressKind::InputBit},  // no dot at all
        {"%MX", AddressKind::MemoryBit},
        {"%QX1..2", AddressKind::OutputBit},
        // Parts that are numbers but whose result is beyond the finite doubles.
        {"%IX" + std::string(308, '9') + ".0", AddressKind::InputBit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ConversionResult r = ConvertAddress(c.text);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.functionCaption, KindInfo(c.kind).functionCaption);
        EXPECT_EQ(r.resultText, "PLC地址不正确！");
        EXPECT_FALSE(r.value.has_value());
    }
}

TEST(ConvertAddress, KeepsNothingFromAnEarlierCall) {
    ExpectNumber(ConvertAddress("%QW0"), "03: HOLDING REGISTER", "2049");
    const ConversionResult r = ConvertAddress("ABC");
    EXPECT_EQ(r.kind, AddressKind::NoKind);
    EXPECT_TRUE(r.functionCaption.empty());
    EXPECT_EQ(r.resultText, "PLC地址不正确！");
    ExpectNumber(ConvertAddress("%MX0.1"), "01: COIL STATUS", "16386");
}

TEST(ConvertAddress, LongAddressesConvertLikeShortOnes) {
    // Far past 32,767 characters: the dot sits near the end of a 40,000-character text.
    const std::string bit = "%QX" + std::string(39990, '0') + "3.4";
    ASSERT_GE(bit.size(), 39990u);
    ExpectNumber(ConvertAddress(bit), "01: COIL STATUS", "2077");

    const std::string word = "%MW" + std::string(40000, '0') + "2";
    ExpectNumber(ConvertAddress(word), "03: HOLDING REGISTER", "16386");
}
