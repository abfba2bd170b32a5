// The simulated PLC's answers, pure: each function served on a fresh memory, as the
// application protocol lays its answer out.
#include "protocol/serve.h"

#include <gtest/gtest.h>

#include "protocol/request.h"

namespace {

using namespace plcmodbus;
using Bytes = std::vector<std::uint8_t>;

TEST(Serve, EveryFunctionAnswersAsTheProtocolSays) {
    const struct {
        const char* what;
        Bytes request;
        Bytes answer;
    } cases[] = {
        // 16390 = %MW10: two registers written, then read back.
        {"write multiple registers",
         {16, 0x40, 0x06, 0, 2, 4, 0x12, 0x34, 0xAB, 0xCD},
         {16, 0x40, 0x06, 0, 2}},
        {"read holding registers", {3, 0x40, 0x06, 0, 2}, {3, 4, 0x12, 0x34, 0xAB, 0xCD}},
        // (0x1234 AND 0x00F2) OR (0x0025 AND NOT 0x00F2) = 0x0030 | 0x0005
        {"mask write",
         {22, 0x40, 0x06, 0x00, 0xF2, 0x00, 0x25},
         {22, 0x40, 0x06, 0x00, 0xF2, 0x00, 0x25}},
        {"the mask's result", {3, 0x40, 0x06, 0, 1}, {3, 2, 0x00, 0x35}},
        // The write first, then the read over it.
        {"read/write multiple registers",
         {23, 0x40, 0x06, 0, 3, 0x40, 0x07, 0, 1, 2, 0x55, 0x66},
         {23, 6, 0x00, 0x35, 0x55, 0x66, 0, 0}},
        {"write single coil", {5, 0x08, 0x02, 0xFF, 0x00}, {5, 0x08, 0x02, 0xFF, 0x00}},
        {"write multiple coils",
         {15, 0x08, 0x08, 0, 10, 2, 0b0000'0101, 0b10},
         {15, 0x08, 0x08, 0, 10}},
        {"read coils", {1, 0x08, 0x00, 0, 19}, {1, 3, 0b0000'0100, 0b0000'0101, 0b010}},
        {"write single register", {6, 0x08, 0x00, 0x04, 0xD2}, {6, 0x08, 0x00, 0x04, 0xD2}},
        {"read input registers", {4, 0, 0, 0, 2}, {4, 4, 0, 0, 0, 0}},
        {"read discrete inputs", {2, 0, 0, 0, 9}, {2, 2, 0, 0}},
    };
    protocol::PlcTables tables;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(protocol::CheckRequest(c.request).verdict, protocol::Verdict::Serve);
        EXPECT_EQ(protocol::Serve(c.request, tables), c.answer);
    }
    EXPECT_EQ(tables.get(ModbusTable::HoldingRegisters, 2048), 0x04D2);
}

TEST(Serve, MaskAndReadWriteAreCheckedLikeTheOthers) {
    const struct {
        Bytes request;
        protocol::Verdict verdict;
        protocol::ExceptionCode exception;
    } cases[] = {
        {{22, 0x40, 0x06, 0, 0, 0}, protocol::Verdict::Drop, protocol::ExceptionCode::None},
        {{22, 0x00, 0x06, 0, 0, 0, 0},
         protocol::Verdict::Exception,
         protocol::ExceptionCode::IllegalDataAddress},  // below the outputs
        {{23, 0x40, 0x06, 0, 126, 0x40, 0x07, 0, 1, 2, 0, 0},
         protocol::Verdict::Exception,
         protocol::ExceptionCode::IllegalDataValue},  // a read of 126
        {{23, 0x40, 0x06, 0, 1, 0x40, 0x07, 0, 2, 2, 0, 0},
         protocol::Verdict::Exception,
         protocol::ExceptionCode::IllegalDataValue},  // two registers in two bytes
        {{23, 0x40, 0x06, 0, 1, 0x00, 0x07, 0, 1, 2, 0, 0},
         protocol::Verdict::Exception,
         protocol::ExceptionCode::IllegalDataAddress},  // a write below the outputs
        {{23, 0x40, 0x06, 0, 1, 0x40, 0x07, 0, 1, 2, 0},
         protocol::Verdict::Drop,
         protocol::ExceptionCode::None},  // one byte short
    };
    for (const auto& c : cases) {
        const protocol::RequestCheck check = protocol::CheckRequest(c.request);
        EXPECT_EQ(check.verdict, c.verdict) << int(c.request[0]);
        EXPECT_EQ(check.exception, c.exception) << int(c.request[0]);
    }
}

}  // namespace
