// Arbitrary bytes as a device's answer to a request the client could send: the check never
// crashes or reads outside the answer (the sanitizers watch), and a value comes only from
// an answer of exactly the size its request asks for, with no exception and no problem.
// The registers of a good answer, read as every type, are written back as the same bits:
// what read shows, write takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/pdu.h"
#include "protocol/value.h"

namespace {

using namespace plcmodbus;
using namespace plcmodbus::protocol;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

constexpr ModbusTable kTables[] = {ModbusTable::Coils, ModbusTable::DiscreteInputs,
                                   ModbusTable::HoldingRegisters, ModbusTable::InputRegisters};

// A string's registers as read shows them: its text ends at the first NUL or after its
// length, and only registers with NULs from there on come back the same.
bool EndsInNuls(std::span<const std::uint16_t> words, std::size_t length) {
    bool ended = false;
    for (std::size_t i = 0; i < 2 * words.size(); ++i) {
        const unsigned byte = i % 2 == 0 ? words[i / 2] >> 8 : words[i / 2] & 0xFFu;
        ended = ended || i >= length;
        if (ended && byte != 0) return false;
        ended = ended || byte == 0;
    }
    return true;
}

void CheckRoundTrip(std::span<const std::uint16_t> registers, unsigned choice) {
    static constexpr const char* kTags[] = {
        "%MW0",     "%MW0:s16", "%MW0:hex",      "%MW0:u32", "%MW0:s32:CDAB", "%MW0:u64:DCBA",
        "%MW0:s64", "%MW0:f32", "%MW0:f32:BADC", "%MW0:f64", "%MW0:f64:CDAB", "%MW0:string:7"};
    const Result<Tag> tag = ParseTag(kTags[choice % std::size(kTags)]);
    if (!tag || registers.size() < tag->width()) return;
    const auto words = registers.first(tag->width());
    const auto shown = FormatValue(*tag, words);
    if (!shown) Broken("no value from as many registers as the tag takes");
    const bool nonFinite =
        shown->find_first_of("ni") != std::string::npos && tag->type.type != ValueType::String;
    if (nonFinite || (tag->type.type == ValueType::String && !EndsInNuls(words, tag->type.length)))
        return;
    const auto written = EncodeValue(*tag, *shown);
    if (!written || !std::equal(written->begin(), written->end(), words.begin(), words.end()))
        Broken("a value read shows is not written back as the same registers");
}

}  // namespace

// The first four bytes choose the request: what it is, its first entity and its count;
// the fifth the framing (TCP or RTU); the rest is the answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const bool write = data[0] & 0x10;
    const ModbusTable table = kTables[data[0] & 3];
    const auto wire = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    const bool bits = IsBitTable(table);
    const unsigned most = bits ? 2000 : 125;
    const auto count = static_cast<std::uint16_t>(1 + data[3] % most);
    const bool tcp = data[4] & 1;
    std::vector<std::uint8_t> pdu;
    if (write) {
        const ModbusTable writable = bits ? ModbusTable::Coils : ModbusTable::HoldingRegisters;
        const std::vector<std::uint16_t> values(1 + count % 100, 1);
        pdu = WritePdu(1, {writable, wire, values, {}, (data[0] & 0x20) != 0});
    } else {
        pdu = ReadPdu(1, {table, wire, count, {}});
    }
    const std::vector<std::uint8_t> adu(data + 5, data + size);
    const Framing framing{tcp ? 7u : 1u, tcp ? 0u : 2u,
                          tcp ? std::optional<std::uint16_t>(data[4] >> 1) : std::nullopt};
    const Answer answer = CheckAnswer(pdu, adu, framing);

    const bool excepted = answer.exception != ExceptionCode::None;
    const bool good = answer.problem.empty() && !excepted;
    if (!answer.problem.empty() && (excepted || !answer.entities.empty()))
        Broken("a malformed answer carries an exception or values");
    if (excepted && !answer.entities.empty()) Broken("an exception carries values");
    if (good && adu.size() < framing.header + 2)
        Broken("a good answer shorter than a function and a byte");
    if (good && !write) {
        const std::size_t bytes = bits ? (count + 7u) / 8u : 2u * count;
        if (answer.entities.size() != count) Broken("a read answer with the wrong count");
        if (adu.size() != framing.header + 2 + bytes + framing.trailer)
            Broken("values from an answer of the wrong size");
        if (!bits) CheckRoundTrip(answer.entities, data[0] >> 2);
    }
    if (good && write &&
        (!answer.entities.empty() || adu.size() != framing.header + 5 + framing.trailer))
        Broken("a write echo of the wrong size");
    return 0;
}
