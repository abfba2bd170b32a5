#include "form/form_model.h"

#include <algorithm>

#include "convert/convert_address.h"

namespace plcmodbus::form {

namespace {

constexpr std::array<std::string_view, 5> kSongFamilies{"宋体", "SimSun", "Noto Serif CJK SC",
                                                        "AR PL UMing CN", "WenQuanYi Zen Hei"};
constexpr std::array<std::string_view, 2> kArialFamilies{"Arial", "Liberation Sans"};

// Characters of UTF-8 text: every byte that does not continue a sequence.
std::size_t Characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

const ControlSpec& Control(std::string_view name) {
    const auto found = std::find_if(kControls.begin(), kControls.end(),
                                    [&](const ControlSpec& c) { return c.name == name; });
    return found != kControls.end() ? *found : kControls.front();
}

std::array<std::string_view, 3> FocusOrder() {
    std::array<const ControlSpec*, 3> takers{};
    std::size_t n = 0;
    for (const ControlSpec& c : kControls) {
        if (c.kind == ControlKind::TextBox || c.kind == ControlKind::Button) takers[n++] = &c;
    }
    std::sort(takers.begin(), takers.end(),
              [](const ControlSpec* a, const ControlSpec* b) { return a->tabIndex < b->tabIndex; });
    return {takers[0]->name, takers[1]->name, takers[2]->name};
}

std::span<const std::string_view> Families(Face face) {
    if (face == Face::Song) return kSongFamilies;
    return kArialFamilies;
}

Calculated OnCalculateClick(std::string_view address) {
    const ConversionResult result = ConvertAddress(address);
    Calculated shown{std::nullopt, result.resultText};
    if (result.kind != AddressKind::NoKind)
        shown.functionCaption = std::string(result.functionCaption);
    return shown;
}

std::optional<std::string_view> OnAddressTextChange(std::string_view text) {
    if (Characters(text) <= 3) return std::nullopt;
    const AddressKind kind = ClassifyAddress(text);
    if (kind == AddressKind::NoKind) return std::nullopt;
    return KindInfo(kind).hint;
}

std::string_view FirstLine(std::string_view pasted) {
    return pasted.substr(0, pasted.find_first_of("\r\n"));
}

}  // namespace plcmodbus::form
