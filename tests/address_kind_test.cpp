#include "convert/address_kind.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

using namespace plcmodbus;

TEST(ClassifyAddress, RecognisesPrefixesCaseInsensitively) {
    const struct {
        std::string text;
        AddressKind kind;
    } cases[] = {
        {"%IW0", AddressKind::InputWord},   {"%iw0", AddressKind::InputWord},
        {"%Iw12", AddressKind::InputWord},  {"%IW", AddressKind::InputWord},
        {"%ix0.0", AddressKind::InputBit},  {"%QW0", AddressKind::OutputWord},
        {"%QX1.7", AddressKind::OutputBit}, {"%MW10", AddressKind::MemoryWord},
        {"%mx0.0", AddressKind::MemoryBit}, {"%QWxyz", AddressKind::OutputWord},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyAddress(c.text), c.kind) << c.text;
    }
}

TEST(ClassifyAddress, RejectsAnythingButAnExactPrefix) {
    const std::string texts[] = {
        " %IW0",
        "IW0",
        "%IY3",
        "%I",
        "%",
        "",
        "\t%IW0",
        "%%IW0",
        "％IW0",        // full-width percent sign
        "%ＩW0",        // full-width I: only ASCII letters fold
        "%\xC4\xB1W0",  // dotless i, which some case mappings raise to I
        std::string("%I\0W", 4),
    };
    for (const auto& text : texts) {
        EXPECT_EQ(ClassifyAddress(text), AddressKind::NoKind) << text;
    }
}

TEST(KindInfo, TableRowsFollowTheAreaAndWidthRules) {
    std::set<std::string_view> prefixes;
    for (int k = 1; k <= 6; ++k) {
        const auto kind = static_cast<AddressKind>(k);
        const AddressKindInfo& info = KindInfo(kind);
        EXPECT_EQ(info.kind, kind);
        EXPECT_EQ(info.prefix.size(), 3u);
        EXPECT_EQ(ClassifyAddress(info.prefix), kind);
        prefixes.insert(info.prefix);
    }
    EXPECT_EQ(prefixes.size(), 6u);

    EXPECT_EQ(KindInfo(AddressKind::InputWord).functionCaption, "04: INPUT REGISTER");
    EXPECT_EQ(KindInfo(AddressKind::InputBit).functionCaption, "02: INPUT STATUS");
    EXPECT_EQ(KindInfo(AddressKind::OutputWord).functionCaption, "03: HOLDING REGISTER");
    EXPECT_EQ(KindInfo(AddressKind::MemoryBit).functionCaption, "01: COIL STATUS");
    EXPECT_EQ(KindInfo(AddressKind::OutputBit).hint, "PLC Output Variable");
    EXPECT_EQ(KindInfo(AddressKind::MemoryWord).hint, "PLC Memory Variable");
    EXPECT_EQ(KindInfo(AddressKind::InputBit).hint, "PLC Input Variable");
}

TEST(KindInfo, RefusesNoKind) {
    EXPECT_THROW(KindInfo(AddressKind::NoKind), std::out_of_range);
    EXPECT_THROW(KindInfo(static_cast<AddressKind>(7)), std::out_of_range);
}
