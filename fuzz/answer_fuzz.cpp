// Arbitrary bytes as a device's answer to a request the client could send: the check never
// crashes or reads outside the answer (the sanitizers watch), and a value comes only from
// an answer of exactly the size its request asks for, with no exception and no problem.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "protocol/pdu.h"

namespace {

using namespace plcmodbus;
using namespace plcmodbus::modbus;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

constexpr ModbusTable kTables[] = {ModbusTable::Coils, ModbusTable::DiscreteInputs,
                                   ModbusTable::HoldingRegisters, ModbusTable::InputRegisters};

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

    const bool good = answer.problem.empty() && answer.exception == 0;
    if (!answer.problem.empty() && (answer.exception != 0 || !answer.entities.empty()))
        Broken("a malformed answer carries an exception or values");
    if (answer.exception != 0 && (answer.exception > 255 || !answer.entities.empty()))
        Broken("an exception carries values");
    if (answer.problem.empty() && answer.exception == 0 && adu.size() < framing.header + 2)
        Broken("a good answer shorter than a function and a byte");
    if (good && !write) {
        const std::size_t bytes = bits ? (count + 7u) / 8u : 2u * count;
        if (answer.entities.size() != count) Broken("a read answer with the wrong count");
        if (adu.size() != framing.header + 2 + bytes + framing.trailer)
            Broken("values from an answer of the wrong size");
    }
    if (good && write &&
        (!answer.entities.empty() || adu.size() != framing.header + 5 + framing.trailer))
        Broken("a write echo of the wrong size");
    return 0;
}
