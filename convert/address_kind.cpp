#include "convert/address_kind.h"

#include <stdexcept>

#include "convert/text_rules.h"

namespace plcmodbus {

namespace {

// Every prefix is three ASCII characters, so a text matches only when its first three
// bytes are those characters; a multi-byte character among the first three can never
// compare equal, which keeps the character-based rule without decoding UTF-8.
constexpr bool HasPrefix(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (text::UpperAscii(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

AddressKind ClassifyAddress(std::string_view text) {
    for (const AddressKindInfo& info : kAddressKinds) {
        if (HasPrefix(text, info.prefix)) return info.kind;
    }
    return AddressKind::NoKind;
}

const AddressKindInfo& KindInfo(AddressKind kind) {
    const auto index = static_cast<int>(kind) - 1;
    if (index < 0 || index >= static_cast<int>(kAddressKinds.size())) {
        throw std::out_of_range("KindInfo: not an address kind");
    }
    return kAddressKinds[static_cast<std::size_t>(index)];
}

std::string_view KindName(AddressKind kind) {
    switch (kind) {
        case AddressKind::InputWord: return "InputWord";
        case AddressKind::InputBit: return "InputBit";
        case AddressKind::OutputWord: return "OutputWord";
        case AddressKind::OutputBit: return "OutputBit";
        case AddressKind::MemoryWord: return "MemoryWord";
        case AddressKind::MemoryBit: return "MemoryBit";
        case AddressKind::NoKind: break;
    }
    return {};
}

}  // namespace plcmodbus
