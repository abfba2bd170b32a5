#include "form/form_model.h"

#include <algorithm>

#include "convert/convert_address.h"

namespace plcmodbus::form {

namespace {

constexpr std::array<std::string_view, 5> kSongFamilies{"宋体", "SimSun", "Noto Serif CJK SC",
                                                        "AR PL UMing CN", "WenQuanYi Zen Hei"};
constexpr std::array<std::string_view, 2> kArialFamilies{"Arial", "Liberation Sans"};

// True when UTF-8 `text` has more than `count` characters; it counts no further than
// that, so a whole file in the field costs no more than an address. A character starts
// at every byte that does not continue a sequence.
bool MoreCharactersThan(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++seen > count) return true;
    }
    return false;
}

}  // namespace

std::array<std::string_view, kFocusTakers> FocusOrder() {
    std::array<const ControlInfo*, kFocusTakers> takers{};
    std::size_t n = 0;
    for (const ControlInfo& c : kControls) {
        if (TakesFocus(c.kind)) takers[n++] = &c;
    }
    std::sort(takers.begin(), takers.end(),
              [](const ControlInfo* a, const ControlInfo* b) { return a->tabIndex < b->tabIndex; });
    std::array<std::string_view, kFocusTakers> order;
    for (std::size_t i = 0; i < kFocusTakers; ++i) order[i] = takers[i]->name;
    return order;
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
    if (!MoreCharactersThan(text, 3)) return std::nullopt;
    const AddressKind kind = ClassifyAddress(text);
    if (kind == AddressKind::NoKind) return std::nullopt;
    return KindInfo(kind).hint;
}

std::string_view FirstLine(std::string_view pasted) {
    return pasted.substr(0, pasted.find_first_of("\r\n"));
}

}  // namespace plcmodbus::form
