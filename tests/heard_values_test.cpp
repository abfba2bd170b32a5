// What one heard exchange proves of a list's tags' values.
#include "capture/heard_values.h"

#include <gtest/gtest.h>

namespace {

using namespace plcmodbus::capture;
using Bytes = std::vector<std::uint8_t>;

NamedTag Named(const char* item) { return {*plcmodbus::protocol::ParseTag(item), item, ""}; }

TEST(ValuesHeard, OnlyWhatAGoodAnswerReadOrAnAcknowledgedWriteWrote) {
    // %QW0 and %QW2 are holding registers 2048 and 2049; %QW0:u32 takes both.
    const std::vector<NamedTag> tags = {Named("%QW0"), Named("%QW2"), Named("%QW0:u32")};
    const Bytes read = {3, 0x08, 0x00, 0, 2}, readOne = {3, 0x08, 0x01, 0, 1};
    const Bytes write = {6, 0x08, 0x01, 0, 7};
    struct Case {
        Bytes request;
        std::optional<Bytes> answer;
        std::vector<std::pair<std::size_t, std::vector<std::uint16_t>>> proven;
    };
    const Case cases[] = {
        {read, Bytes{3, 4, 0, 1, 0, 2}, {{0, {1}}, {1, {2}}, {2, {1, 2}}}},
        {readOne, Bytes{3, 2, 0, 9}, {{1, {9}}}},  // the wide tag lies half outside
        {write, write, {{1, {7}}}},
        {write, std::nullopt, {}},      // never confirmed
        {read, Bytes{0x83, 2}, {}},     // an exception
        {read, Bytes{3, 2, 0, 1}, {}},  // fewer registers than asked
        {Bytes{16, 0x08, 0x00, 0, 1, 2, 0, 5}, Bytes{16, 0x08, 0x00, 0, 1}, {{0, {5}}}},
    };
    for (const Case& c : cases) {
        Heard heard;
        heard.unit = 1;
        heard.request = c.request;
        heard.answer = c.answer;
        std::vector<std::pair<std::size_t, std::vector<std::uint16_t>>> proven;
        for (const HeardValue& v : ValuesHeard(tags, heard)) proven.emplace_back(v.tag, v.entities);
        EXPECT_EQ(proven, c.proven) << int(c.request[0]);
    }
}

}  // namespace
