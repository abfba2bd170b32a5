#include "convert_address.h"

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
    ConversionResult result;
    result.kind = ClassifyAddress(text);
    if (result.kind == AddressKind::NoKind) {
        result.resultText = kAddressErrorText;
        return result;
    }

    const AddressKindInfo& info = KindInfo(result.kind);
    result.functionCaption = info.functionCaption;

    // A matching prefix is three ASCII bytes, so the location starts at byte 3.
    const auto location = LocationValue(info.width, text.substr(info.prefix.size()));
    const double value = location ? *location + info.base : 0.0;
    if (!location || !std::isfinite(value)) {
        result.resultText = kAddressErrorText;
        return result;
    }
    result.value = value;
    result.resultText = FormatAddressNumber(value);
    return result;
}

}  // namespace plcmodbus
