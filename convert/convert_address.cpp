#include "convert/convert_address.h"

#include <cmath>

namespace plcmodbus {

namespace {

// The computed number before the base is added, or nothing when a part is not a number.
std::optional<double> LocationValue(AccessWidth width, std::string_view location) {
    if (width == AccessWidth::Word) {
        const auto offset = ParseAddressNumber(location);
        if (!offset) return std::nullopt;
        return *offset / 2.0;
    }
    const auto dot = location.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto byte = ParseAddressNumber(location.substr(0, dot));
    const auto bit = ParseAddressNumber(location.substr(dot + 1));
    if (!byte || !bit) return std::nullopt;
    return *byte * 8.0 + *bit;
}

}  // namespace

ConversionResult ConvertAddress(std::string_view text) {
    const AddressKind kind = ClassifyAddress(text);
    if (kind == AddressKind::NoKind)
        return {kind, {}, std::string(kAddressErrorText), std::nullopt};

    // The caption depends on the kind alone and holds whether or not a number follows.
    const AddressKindInfo& info = KindInfo(kind);
    // A matching prefix is three ASCII bytes, so the location starts at byte 3.
    const auto location = LocationValue(info.width, text.substr(info.prefix.size()));
    const double value = location ? *location + info.base : 0.0;
    if (!location || !std::isfinite(value)) {
        return {kind, info.functionCaption, std::string(kAddressErrorText), std::nullopt};
    }
    return {kind, info.functionCaption, FormatAddressNumber(value), value};
}

}  // namespace plcmodbus
