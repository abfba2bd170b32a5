#include "protocol/identification.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "convert/text_rules.h"
#include "protocol/frames.h"

namespace plcmodbus::protocol {

namespace {

constexpr std::array<std::string_view, 7> kObjectNames = {
    "VendorName",  "ProductCode", "MajorMinorRevision", "VendorUrl",
    "ProductName", "ModelName",   "UserApplicationName"};

constexpr std::uint8_t kFunction = 43, kMeiType = 14;
constexpr std::size_t kAnswerHeader = 7;  // function, MEI, code, conformity, more, next, count

// The highest object of each stream code: basic 0-2, regular to 0x7F, extended to 0xFF.
std::uint8_t LastObjectOf(std::uint8_t code) { return code == 1 ? 0x02 : code == 2 ? 0x7F : 0xFF; }

Failure Malformed(std::string why) { return Failure{"bad answer: " + std::move(why)}; }

}  // namespace

std::string_view ObjectName(std::uint8_t id) {
    if (id < kObjectNames.size()) return kObjectNames[id];
    return id >= 0x80 ? "Private" : "Reserved";
}

std::optional<std::uint8_t> ObjectNamed(std::string_view name) {
    for (std::size_t i = 0; i < kObjectNames.size(); ++i)
        if (text::SameIgnoringCase(name, kObjectNames[i])) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

std::vector<std::uint8_t> IdentificationPdu(int unit, std::uint8_t code, std::uint8_t first) {
    return {static_cast<std::uint8_t>(unit), kFunction, kMeiType, code, first};
}

std::vector<std::uint8_t> ReportServerIdPdu(int unit) {
    return {static_cast<std::uint8_t>(unit), 17};
}

Result<IdentificationPart> ParseIdentification(std::span<const std::uint8_t> pdu,
                                               std::uint8_t code) {
    if (pdu.size() < kAnswerHeader) return Malformed("too short");
    if (pdu[0] != kFunction || pdu[1] != kMeiType) return Malformed("for another function");
    if (pdu[2] != code) return Malformed("for another read device id code");
    IdentificationPart part;
    part.conformity = pdu[3];
    if (pdu[4] != 0x00 && pdu[4] != 0xFF)
        return Malformed("a 'more follows' that is neither 00 nor FF");
    if (pdu[4] == 0xFF) part.next = pdu[5];
    std::size_t at = kAnswerHeader;
    for (unsigned i = 0; i < pdu[6]; ++i) {
        if (at + 2 > pdu.size() || at + 2 + pdu[at + 1] > pdu.size())
            return Malformed("an object runs past the answer");
        part.objects.push_back(
            {pdu[at], std::string(reinterpret_cast<const char*>(&pdu[at + 2]), pdu[at + 1])});
        at += 2 + pdu[at + 1];
    }
    if (at != pdu.size()) return Malformed("bytes after its last object");
    return part;
}

Result<ServerId> ParseReportServerId(std::span<const std::uint8_t> pdu) {
    if (pdu.size() < 2 || pdu[0] != 17) return Malformed("not a server id");
    if (pdu[1] + 2u != pdu.size()) return Malformed("its byte count disagrees");
    ServerId id;
    const auto body = pdu.subspan(2);
    const auto indicator = [](std::uint8_t b) { return b == 0x00 || b == 0xFF; };
    std::size_t data = 1;
    if (body.size() >= 2 && indicator(body[1])) {
        // The id in its first byte, the run indicator after it, then the device's data.
        id.id.push_back(body[0]);
        id.running = body[1] == 0xFF;
        data = 2;
    } else if (body.size() >= 2 && indicator(body.back())) {
        // Some send a longer id, text, and the run indicator last.
        id.id.assign(body.begin(), body.end() - 1);
        id.running = body.back() == 0xFF;
        return id;
    } else if (!body.empty()) {
        id.id.push_back(body[0]);
    }
    if (body.size() > data)
        id.data.assign(reinterpret_cast<const char*>(body.data() + data), body.size() - data);
    return id;
}

std::optional<std::string> LongServerIdText(const ServerId& id) {
    if (id.id.size() < 2) return std::nullopt;
    return ObjectText({reinterpret_cast<const char*>(id.id.data()), id.id.size()});
}

IdentityAnswer AnswerIdentification(std::span<const std::uint8_t> request,
                                    const Identity& identity) {
    if (request.size() != 4 || request[1] != kMeiType || request[2] < 1 || request[2] > 4)
        return {{}, ExceptionCode::IllegalDataValue};
    const std::uint8_t code = request[2];
    std::uint8_t first = request[3];
    const auto& objects = identity.objects;
    const bool regular =
        std::any_of(objects.begin(), objects.end(), [](auto& o) { return o.id > 2; });
    const bool extended =
        std::any_of(objects.begin(), objects.end(), [](auto& o) { return o.id >= 0x80; });
    // Individual access is offered at every level (0x80), the level that the objects reach.
    const auto conformity = static_cast<std::uint8_t>(0x80 | (extended ? 3 : regular ? 2 : 1));
    std::vector<std::uint8_t> pdu{kFunction, kMeiType, code, conformity, 0, 0, 0};
    const auto add = [&](const DeviceObject& object) {
        pdu.push_back(object.id);
        pdu.push_back(static_cast<std::uint8_t>(object.value.size()));
        pdu.insert(pdu.end(), object.value.begin(), object.value.end());
        ++pdu[6];
    };
    if (code == 4) {
        const auto found =
            std::find_if(objects.begin(), objects.end(), [&](auto& o) { return o.id == first; });
        if (found == objects.end()) return {{}, ExceptionCode::IllegalDataAddress};
        add(*found);
        return {pdu, ExceptionCode::None};
    }
    // An object the stream does not hold starts it from the beginning.
    const std::uint8_t last = LastObjectOf(code);
    const auto held = [&](std::uint8_t id) {
        return id <= last &&
               std::any_of(objects.begin(), objects.end(), [&](auto& o) { return o.id == id; });
    };
    if (!held(first)) first = 0;
    for (const DeviceObject& object : objects) {
        if (object.id < first || object.id > last) continue;
        if (pdu.size() + 2 + object.value.size() > kLongestPdu) {
            pdu[4] = 0xFF;  // more follows, from this object
            pdu[5] = object.id;
            break;
        }
        add(object);
    }
    return {pdu, ExceptionCode::None};
}

IdentityAnswer AnswerReportServerId(const Identity& identity) {
    std::vector<std::uint8_t> pdu{17, 0, identity.serverId, 0xFF};
    std::string data;
    for (const std::uint8_t id : {0, 4, 2}) {  // vendor, product, revision
        for (const DeviceObject& object : identity.objects)
            if (object.id == id && !object.value.empty())
                data += (data.empty() ? "" : " ") + object.value;
    }
    data.resize(std::min<std::size_t>(data.size(), kLongestPdu - pdu.size()));
    pdu.insert(pdu.end(), data.begin(), data.end());
    pdu[1] = static_cast<std::uint8_t>(pdu.size() - 2);
    return {pdu, ExceptionCode::None};
}

std::string ObjectText(std::string_view value) {
    const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
    if (printable) return std::string(value);
    std::string hex = "0x";
    char digits[3];
    for (const char c : value) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

}  // namespace plcmodbus::protocol
