// Feeds arbitrary bytes to the conversion and checks what every result must satisfy,
// beyond not crashing; the same bytes, a line a tag, to the check of a tag list.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_address.h"
#include "convert/tag_check.h"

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

    // Every line a tag, each of them twice: findings come in the order of the tags.
    std::vector<ListedTag> tags;
    for (std::size_t from = 0; from <= size;) {
        const std::size_t end = std::min(input.find('\n', from), size);
        tags.push_back({tags.size() + 1, std::string(input.substr(from, end - from))});
        from = end + 1;
    }
    tags.insert(tags.end(), tags.begin(), tags.end());
    std::size_t last = 0;
    for (const TagFinding& f : CheckTags(tags)) {
        Require(f.tag < tags.size() && f.tag >= last, "findings follow their tags", input);
        last = f.tag;
    }
    return 0;
}
