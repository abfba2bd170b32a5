// Feeds arbitrary bytes to what a bridge makes of a set topic's payload: whatever comes
// from the broker is read without a crash, and a value it takes is one the tag holds, whose
// text writes the same value again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/topics.h"

namespace {

void Require(bool condition, const char* what, std::size_t size) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s (input of %zu bytes)\n", what, size);
    std::abort();
}

plcmodbus::bridge::BridgeTag Tag(const char* listed, const char* type) {
    return {*plcmodbus::protocol::ParseTag(listed), listed, type, "T"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const plcmodbus::bridge::BridgeTag kTags[] = {Tag("%QX0.0", "bool"),
                                                         Tag("%QW0", "u16"),
                                                         Tag("%QW0:s16", "s16"),
                                                         Tag("%QW0:f32", "f32"),
                                                         Tag("%QW0:u64", "u64"),
                                                         Tag("%QW0:hex", "hex"),
                                                         Tag("%QW0:string:8", "string:8"),
                                                         Tag("%IW0", "u16")};
    if (size == 0) return 0;
    const auto& tag = kTags[data[0] % (sizeof kTags / sizeof kTags[0])];
    const std::string payload(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto text = plcmodbus::bridge::SetValueText(tag, payload);
    if (!text) return 0;
    const auto entities = plcmodbus::protocol::EncodeValue(tag.tag, *text);
    if (!entities) return 0;
    const auto value = plcmodbus::protocol::DecodeValue(tag.tag, *entities);
    Require(value.has_value(), "what a set writes reads back", size);
    // A string holds its text up to its first NUL: what reads back is what is compared.
    const auto again =
        plcmodbus::protocol::EncodeValue(tag.tag, plcmodbus::protocol::ValueText(*value));
    Require(again.operator bool(), "what a set writes is taken again as its text", size);
    const auto back = plcmodbus::protocol::DecodeValue(tag.tag, *again);
    Require(back && plcmodbus::protocol::SameValue(*back, *value),
            "what a set writes reads back the same from its text", size);
    return 0;
}
