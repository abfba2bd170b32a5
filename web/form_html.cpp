// Writes the form's HTML from the form's table, at build time, into the page: every
// control in its place with its text, colours and font, and the focus order as tab
// indexes. The page's script then only forwards events, and the form is drawn whole at
// the first paint.
#include <cstdio>
#include <string>
#include <string_view>

#include "form/form_model.h"

namespace {

using namespace plcmodbus::form;

std::string Escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Px(int twips) { return std::to_string(twips / kTwipsPerPixel) + "px"; }

std::string Rgb(const Rgb& c) {
    return "rgb(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " +
           std::to_string(c.blue) + ")";
}

std::string FontFamilies(Face face) {
    std::string families;
    for (const std::string_view family : Families(face))
        families += (families.empty() ? "'" : ", '") + std::string(family) + "'";
    return families + (face == Face::Song ? ", serif" : ", sans-serif");
}

std::string PointSize(double size) {
    char text[16];
    std::snprintf(text, sizeof text, "%g", size);
    return std::string(text) + "pt";
}

// The style of a control: its place, colours and font.
std::string Style(const ControlInfo& c) {
    std::string style = "left: " + Px(c.rect.left) + "; top: " + Px(c.rect.top) +
                        "; width: " + Px(c.rect.width) + "; height: " + Px(c.rect.height) + ";";
    if (c.foreground) style += " color: " + Rgb(*c.foreground) + ";";
    if (c.background) style += " background-color: " + Rgb(*c.background) + ";";
    // Not the font shorthand, which would reset the labels' line height.
    style += " font-family: " + FontFamilies(c.font.face) +
             "; font-size: " + PointSize(c.font.pointSize) +
             "; font-weight: " + (c.font.bold ? "bold" : "normal") + ";";
    return style;
}

// The tab index of a control that takes the focus: its place in the focus order, from 1.
// The first has the focus at start: by autofocus, which the browser gives as it first
// shows the page, where a script's focus() would lay the page out in the middle of its
// parsing.
std::string TabIndex(const ControlInfo& c) {
    const auto order = FocusOrder();
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == c.name)
            return " tabindex=\"" + std::to_string(i + 1) + "\"" + (i == 0 ? " autofocus" : "");
    }
    return "";
}

}  // namespace

int main() {
    std::string html = "<div id=\"" + std::string(kFormName) + "\" role=\"group\" aria-label=\"" +
                       Escaped(kTitle) + "\" data-blink-ms=\"" + std::to_string(kBlinkIntervalMs) +
                       "\" style=\"width: " + Px(kClientWidthTwips) +
                       "; height: " + Px(kClientHeightTwips) + ";\">\n";
    std::string_view openFrame;
    for (const ControlInfo& c : kControls) {
        if (!openFrame.empty() && c.container != openFrame) {
            html += "  </fieldset>\n";
            openFrame = {};
        }
        const std::string indent = c.container.empty() ? "  " : "    ";
        const std::string id(c.name), style = Style(c), text = Escaped(c.text);
        switch (c.kind) {
            case ControlKind::Label:
                html += indent + "<div id=\"" + id + "\" class=\"label\" style=\"" + style + "\"" +
                        (id == "Label1" ? " aria-live=\"polite\"" : "") + ">" + text + "</div>\n";
                break;
            case ControlKind::Frame:
                html += indent + "<fieldset id=\"" + id + "\" style=\"" + style + "\">\n" + indent +
                        "  <legend id=\"" + id + "-caption\">" + text + "</legend>\n";
                openFrame = c.name;
                break;
            case ControlKind::TextBox:
                html += indent + "<input id=\"" + id + "\" class=\"field\" type=\"text\" value=\"" +
                        text + "\"" + TabIndex(c) + " aria-labelledby=\"" +
                        std::string(c.container) + "-caption\" spellcheck=\"false\"" +
                        " autocomplete=\"off\" style=\"" + style + "\">\n";
                break;
            case ControlKind::Button:
                html += indent + "<button id=\"" + id + "\" type=\"button\"" + TabIndex(c) +
                        " style=\"" + style + "\">" + text + "</button>\n";
                break;
        }
    }
    if (!openFrame.empty()) html += "  </fieldset>\n";
    html += "</div>\n";
    std::fputs(html.c_str(), stdout);
    return 0;
}
