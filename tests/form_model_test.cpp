#include "form/form_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

using namespace plcmodbus::form;

namespace {

const ControlInfo& Named(std::string_view name) {
    return *std::find_if(kControls.begin(), kControls.end(),
                         [&](const ControlInfo& c) { return c.name == name; });
}

}  // namespace

// What each press of 计算 shows: a new function caption only for a known prefix.
TEST(FormModel, CalculateShowsTheConversion) {
    const struct {
        const char* address;
        std::optional<std::string> caption;
        const char* result;
    } cases[] = {
        {"%IW0", "04: INPUT REGISTER", "1"},
        {"%QW0", "03: HOLDING REGISTER", "2049"},
        {"%QX1.7", "01: COIL STATUS", "2064"},
        {"%QW", "03: HOLDING REGISTER", "PLC地址不正确！"},  // known prefix, no location
        {"ABC", std::nullopt, "PLC地址不正确！"},
        {"", std::nullopt, "PLC地址不正确！"},
    };
    for (const auto& c : cases) {
        const Calculated shown = OnCalculateClick(c.address);
        EXPECT_EQ(shown.functionCaption, c.caption) << c.address;
        EXPECT_EQ(shown.resultText, c.result) << c.address;
    }
}

// The hint from the fourth character on, and only for a known prefix; characters, not
// bytes, are counted.
TEST(FormModel, TheHintWaitsForALocation) {
    const struct {
        const char* text;
        std::optional<std::string_view> hint;
    } cases[] = {
        {"%IX", std::nullopt},
        {"%IX1", "PLC Input Variable"},
        {"%qw1", "PLC Output Variable"},
        {"%MW", std::nullopt},
        {"%MW1", "PLC Memory Variable"},
        {"%ZW1", std::nullopt},
        {"%I\xE4\xB8\xAD", std::nullopt},  // three characters in five bytes
    };
    for (const auto& c : cases) EXPECT_EQ(OnAddressTextChange(c.text), c.hint) << c.text;
}

TEST(FormModel, TheBlinkAndThePasteRule) {
    bool phase = false;
    EXPECT_FALSE(OnBlinkTimer(phase));
    EXPECT_TRUE(phase);
    EXPECT_TRUE(OnBlinkTimer(phase));
    EXPECT_FALSE(phase);
    for (const auto& [pasted, kept] : {std::pair{"%QW0", "%QW0"},
                                       {"%QW0\n", "%QW0"},
                                       {"%QW0\r\n%IW2", "%QW0"},
                                       {"%QW0\r%IW2", "%QW0"},
                                       {"\n%IW2", ""}}) {
        EXPECT_EQ(FirstLine(pasted), kept);
    }
}

// The table describes one form: every container is a frame made before what it holds,
// every control lies inside its container, names are unique, and the focus goes from the
// button to the result field to the address field.
TEST(FormModel, TheControlTableIsOneForm) {
    std::set<std::string_view> names, frames;
    for (const ControlInfo& c : kControls) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        TwipRect outer{0, 0, kClientWidthTwips, kClientHeightTwips};
        if (!c.container.empty()) {
            EXPECT_TRUE(frames.count(c.container)) << c.name;
            outer = Named(c.container).rect;
            outer.left = outer.top = 0;
        }
        // The prompt reaches 15 twips past the client area, as the form has it.
        EXPECT_LE(c.rect.left + c.rect.width, outer.width + (c.name == "Label2" ? 15 : 0))
            << c.name;
        EXPECT_LE(c.rect.top + c.rect.height, outer.height) << c.name;
        if (c.kind == ControlKind::Frame) frames.insert(c.name);
    }
    EXPECT_EQ(Named("Text1").text, "%IW0");
    EXPECT_EQ(FocusOrder(), (std::array<std::string_view, 3>{"Command1", "Text2", "Text1"}));
    EXPECT_EQ(Families(Face::Song).front(), "宋体");
    EXPECT_EQ(Families(Face::Arial).front(), "Arial");
}
