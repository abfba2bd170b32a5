#include "protocol/pdu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plcmodbus;
using namespace plcmodbus::protocol;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Framing kTcp{7, 0, 0};

// An MBAP header with transaction id 0 around a unit id and a PDU.
Bytes Tcp(Bytes pdu, std::uint16_t transaction = 0) {
    const auto length = static_cast<std::uint8_t>(pdu.size());
    Bytes adu{static_cast<std::uint8_t>(transaction >> 8),
              static_cast<std::uint8_t>(transaction),
              0,
              0,
              0,
              length};
    for (const std::uint8_t byte : pdu) adu.push_back(byte);
    return adu;
}

}  // namespace

TEST(Pdu, RequestsAsTheWireCarriesThem) {
    EXPECT_EQ(ReadPdu(1, {ModbusTable::HoldingRegisters, 2048, 3, {}}),
              (Bytes{1, 3, 0x08, 0x00, 0x00, 0x03}));
    EXPECT_EQ(WritePdu(7, {ModbusTable::Coils, 2063, {1}, {}, false}),
              (Bytes{7, 5, 0x08, 0x0F, 0xFF, 0x00}));
    EXPECT_EQ(WritePdu(1, {ModbusTable::HoldingRegisters, 2048, {1234}, {}, false}),
              (Bytes{1, 6, 0x08, 0x00, 0x04, 0xD2}));
    EXPECT_EQ(WritePdu(1, {ModbusTable::Coils, 0, {1, 0, 1, 1, 0, 0, 0, 0, 1}, {}, true}),
              (Bytes{1, 15, 0, 0, 0, 9, 2, 0x0D, 0x01}));
    EXPECT_EQ(WritePdu(1, {ModbusTable::HoldingRegisters, 1, {1, 2}, {}, true}),
              (Bytes{1, 16, 0, 1, 0, 2, 4, 0, 1, 0, 2}));
}

TEST(Pdu, AnswersAreCheckedAgainstTheirRequest) {
    const Bytes read = ReadPdu(1, {ModbusTable::HoldingRegisters, 2048, 2, {}});
    const Bytes coils = ReadPdu(1, {ModbusTable::Coils, 0, 10, {}});
    const Bytes write = WritePdu(1, {ModbusTable::HoldingRegisters, 2048, {1234}, {}, false});
    const struct {
        const char* what;
        Bytes request, adu;
        std::vector<std::uint16_t> entities;
        int exception;
        const char* problem;
    } cases[] = {
        {"two registers", read, Tcp({1, 3, 4, 0, 7, 0xFF, 0xFE}), {7, 0xFFFE}, 0, ""},
        {"ten coils", coils, Tcp({1, 1, 2, 0x05, 0x02}), {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}, 0, ""},
        {"an exception", read, Tcp({1, 0x83, 2}), {}, 2, ""},
        {"an exception without a code", read, Tcp({1, 0x83, 0}), {}, 0, "without a code"},
        {"an exception with more", read, Tcp({1, 0x83, 2, 0}), {}, 0, "exception of the wrong"},
        {"an echo", write, Tcp({1, 6, 0x08, 0x00, 0x04, 0xD2}), {}, 0, ""},
        {"another echo", write, Tcp({1, 6, 0x08, 0x00, 0x04, 0xD3}), {}, 0, "echo differs"},
        {"another unit", read, Tcp({2, 3, 4, 0, 7, 0, 8}), {}, 0, "another unit"},
        {"another transaction", read, Tcp({1, 3, 4, 0, 7, 0, 8}, 5), {}, 0, "another transaction"},
        {"another function", read, Tcp({1, 4, 4, 0, 7, 0, 8}), {}, 0, "another function"},
        {"one register short", read, Tcp({1, 3, 2, 0, 7}), {}, 0, "wrong length"},
        {"a length field that lies",
         read,
         {0, 0, 0, 0, 0, 9, 1, 3, 4, 0, 7, 0, 8},
         {},
         0,
         "length field"},
        {"nothing but a header", read, Tcp({1}), {}, 0, "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer answer = CheckAnswer(c.request, c.adu, kTcp);
        EXPECT_EQ(answer.entities, c.entities);
        EXPECT_EQ(static_cast<int>(answer.exception), c.exception);
        EXPECT_NE(answer.problem.find(c.problem), std::string::npos) << answer.problem;
        EXPECT_EQ(answer.problem.empty(), *c.problem == '\0');
    }
    // RTU: the unit first, the CRC (checked by the codec) last.
    EXPECT_EQ(CheckAnswer(read, Bytes{1, 3, 4, 0, 7, 0, 8, 0xAA, 0xBB}, Framing{1, 2, {}}).entities,
              (std::vector<std::uint16_t>{7, 8}));
    EXPECT_EQ(ExceptionText(ExceptionCode{2}), "exception 2: illegal data address");
}
