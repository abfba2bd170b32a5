// Device identification: Read Device Identification (function 43, MEI type 14) and Report
// Server ID (function 17), the requests and answers of both sides. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/result.h"
#include "protocol/exception.h"

namespace plcmodbus::protocol {

struct DeviceObject {
    std::uint8_t id = 0;
    std::string value;  // the bytes as sent
    bool operator==(const DeviceObject&) const = default;
};

// The standard names of objects 0 to 6 (VendorName, ProductCode, MajorMinorRevision,
// VendorUrl, ProductName, ModelName, UserApplicationName); "Private" from 0x80 on,
// "Reserved" between.
std::string_view ObjectName(std::uint8_t id);
// The object a standard name stands for, in any case.
std::optional<std::uint8_t> ObjectNamed(std::string_view name);

// Read device id codes: 1 basic, 2 regular, 3 extended (stream access), 4 one object.
enum class IdentificationLevel : std::uint8_t { Basic = 1, Regular = 2, Extended = 3 };

// The request (the unit first, as ReadPdu builds one) for `code` from object `first`.
std::vector<std::uint8_t> IdentificationPdu(int unit, std::uint8_t code, std::uint8_t first);
std::vector<std::uint8_t> ReportServerIdPdu(int unit);

// One answer of a stream: the objects it holds, and where the next request starts.
struct IdentificationPart {
    std::uint8_t conformity = 0;
    std::optional<std::uint8_t> next;  // "more follows": the next object to ask for
    std::vector<DeviceObject> objects;
};
// `pdu`: the answer's PDU (the function first), to a request of `code`.
Result<IdentificationPart> ParseIdentification(std::span<const std::uint8_t> pdu,
                                               std::uint8_t code);

struct ServerId {
    std::vector<std::uint8_t> id;  // what comes before the run indicator
    std::optional<bool> running;   // none: the byte there is neither 0x00 nor 0xFF
    std::string data;              // what follows it; all after the id when it is none
};
// The answer's PDU of function 17. The layout of the server id is the device's own: the
// first byte is taken as the id and the second as the run indicator when it is 0x00 or
// 0xFF; else, when the last byte is one of those, all before it is the id (some send text
// there) and the last the run indicator; else the run indicator is unknown and the bytes
// after the first are the device's data.
Result<ServerId> ParseReportServerId(std::span<const std::uint8_t> pdu);

// A server id longer than a byte (some send text there) as ObjectText shows it; none for
// the one-byte id most send.
std::optional<std::string> LongServerIdText(const ServerId& id);

// The server's side. `objects` in ascending id order, without duplicates.
struct Identity {
    std::vector<DeviceObject> objects;
    std::uint8_t serverId = 1;
};
// The answer PDU to `request` (the function first); the exception it gets otherwise:
// 2 for an object the identity lacks in individual access, 3 for a malformed request.
// A stream answer longer than 253 bytes is cut at an object, with "more follows".
struct IdentityAnswer {
    std::vector<std::uint8_t> pdu;  // empty: answer `exception`
    ExceptionCode exception = ExceptionCode::None;
};
IdentityAnswer AnswerIdentification(std::span<const std::uint8_t> request,
                                    const Identity& identity);
IdentityAnswer AnswerReportServerId(const Identity& identity);

// Printable text as it is; anything else as hex digits ("0x00FF10").
std::string ObjectText(std::string_view value);

}  // namespace plcmodbus::protocol
