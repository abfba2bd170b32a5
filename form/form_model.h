// Form1 without a toolkit: its texts, its controls as a table (kind, container, twip
// rectangle, colours, font, tab index, initial text) and the rules of what it shows after
// a press of 计算, a change of the address, a tick of the blink timer and a paste. Every
// face (the Qt window, the page, a native window) builds its controls from the table,
// forwards its events here and only draws.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plcmodbus::form {

struct TwipRect {
    int left, top, width, height;
};

struct Rgb {
    std::uint8_t red, green, blue;
};

enum class ControlKind { Label, Frame, TextBox, Button };

// The faces of the form: the prompt's Song face, and Arial for the rest. Controls that
// the form leaves at its default font get Arial at 8 points, the narrow Windows sans face
// they were laid out for.
enum class Face { Song, Arial };

struct Font {
    Face face;
    double pointSize;
    bool bold = false;
};

struct ControlInfo {
    std::string_view name;
    ControlKind kind;
    std::string_view container;  // empty: the form itself; otherwise a frame's name
    TwipRect rect;               // relative to its container's client area
    std::string_view text;       // caption, or initial text of a text box
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
    Font font;
    int tabIndex;
};

inline constexpr int kTwipsPerPixel = 15;  // at 96 dots per inch
inline constexpr int kClientWidthTwips = 3240;
inline constexpr int kClientHeightTwips = 4620;
inline constexpr int kBlinkIntervalMs = 800;
inline constexpr std::string_view kFormName = "Form1";
inline constexpr std::string_view kTimerName = "Timer1";
inline constexpr std::string_view kTitle = "PLC与Modbus地址映射";

inline constexpr Rgb kBlue{0, 0, 255}, kRed{255, 0, 0}, kCyan{128, 255, 255}, kPink{255, 192, 192};
inline constexpr Font kDefaultFont{Face::Arial, 8};

// In the order the controls are created: a frame before what it holds. The names are the
// window's own: Label2 the prompt; Frame2 the PLC address, with Label3 the hint and Text1
// the address typed; Command1 the 计算 button; Frame1 the Modbus address, with Label1 the
// function and Text2 the number.
inline constexpr std::array<ControlInfo, 8> kControls{{
    {"Label2",
     ControlKind::Label,
     "",
     {120, 240, 3135, 255},
     "先输入PLC地址，然后点击计算！",
     kBlue,
     std::nullopt,
     {Face::Song, 10.5},
     4},
    {"Frame2",
     ControlKind::Frame,
     "",
     {360, 720, 2535, 1575},
     "Norvask PLC 地址",
     std::nullopt,
     std::nullopt,
     kDefaultFont,
     5},
    {"Label3",
     ControlKind::Label,
     "Frame2",
     {240, 360, 2055, 255},
     "请输入正确的PLC地址...",
     std::nullopt,
     kCyan,
     kDefaultFont,
     7},
    {"Text1",
     ControlKind::TextBox,
     "Frame2",
     {240, 840, 2055, 390},
     "%IW0",
     kBlue,
     std::nullopt,
     {Face::Arial, 12},
     6},
    {"Command1",
     ControlKind::Button,
     "",
     {960, 2400, 1455, 375},
     "计算",
     std::nullopt,
     kPink,
     kDefaultFont,
     0},
    {"Frame1",
     ControlKind::Frame,
     "",
     {360, 2880, 2535, 1575},
     "Modbus 地址",
     std::nullopt,
     std::nullopt,
     kDefaultFont,
     1},
    {"Label1",
     ControlKind::Label,
     "Frame1",
     {240, 360, 2055, 255},
     "Modbus Function",
     std::nullopt,
     kCyan,
     kDefaultFont,
     3},
    {"Text2",
     ControlKind::TextBox,
     "Frame1",
     {240, 840, 2055, 390},
     "点击[计算]按钮...",
     kRed,
     std::nullopt,
     {Face::Arial, 12},
     2},
}};

// Text boxes and buttons take the keyboard focus; labels and frames do not.
constexpr bool TakesFocus(ControlKind kind) {
    return kind == ControlKind::TextBox || kind == ControlKind::Button;
}
inline constexpr std::size_t kFocusTakers = static_cast<std::size_t>(std::count_if(
    kControls.begin(), kControls.end(), [](const ControlInfo& c) { return TakesFocus(c.kind); }));

// The controls that take the keyboard focus, in their tab order; the first has it at start.
std::array<std::string_view, kFocusTakers> FocusOrder();

// The font families a face asks for: its own first, then the faces a Linux desktop has in
// its place.
std::span<const std::string_view> Families(Face face);

// A press of 计算 with `address` in Text1: Label1's new caption (nothing: it keeps its
// caption) and Text2's new text.
struct Calculated {
    std::optional<std::string> functionCaption;
    std::string resultText;
};
Calculated OnCalculateClick(std::string_view address);

// A change of Text1 to `text` (UTF-8): Label3's new caption, or nothing when it keeps its
// caption. Three characters are no more than a prefix: the hint waits for a location.
std::optional<std::string_view> OnAddressTextChange(std::string_view text);

// A tick of Timer1: the blink phase turns, and the prompt is visible while it is off.
// The prompt's visibility after the tick.
constexpr bool OnBlinkTimer(bool& blinkPhase) {
    blinkPhase = !blinkPhase;
    return !blinkPhase;
}

// What a single-line field keeps of a paste or a drop: the text before its first CR or LF.
std::string_view FirstLine(std::string_view pasted);

}  // namespace plcmodbus::form
