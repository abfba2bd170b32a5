// Feeds arbitrary bytes to the conversion and checks what every result must satisfy,
// beyond not crashing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "convert/convert_address.h"

namespace {

void Require(bool condition, const char* what, std::string_view input) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

// Whatever FormatAddressNumber writes for a finite value reads back as that value.
void CheckRoundTrip(double v, std::string_view input) {
    if (!std::isfinite(v)) return;
    const auto back = plcmodbus::ParseAddressNumber(plcmodbus::FormatAddressNumber(v));
    Require(back.has_value(), "a formatted number parses", input);
    Require(*back == v, "a formatted number reads back as the same value", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plcmodbus;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const ConversionResult r = ConvertAddress(input);

    Require(r.kind == ClassifyAddress(input), "the kind is the classification of the input", input);
    if (r.kind == AddressKind::NoKind) {
        Require(r.functionCaption.empty(), "no caption without a kind", input);
    } else {
        Require(r.functionCaption == KindInfo(r.kind).functionCaption, "the caption is the kind's",
                input);
    }
    if (r.value) {
        Require(std::isfinite(*r.value), "the value is finite", input);
        Require(r.resultText == FormatAddressNumber(*r.value), "the text is the formatted value",
                input);
        CheckRoundTrip(*r.value, input);
    } else {
        Require(r.resultText == kAddressErrorText, "no value means the error text", input);
    }

    // The same bytes read as doubles reach values no address gives, subnormals among them.
    for (std::size_t at = 0; at + sizeof(double) <= size; at += sizeof(double)) {
        double v;
        std::memcpy(&v, data + at, sizeof v);
        CheckRoundTrip(v, input);
    }
    return 0;
}
