// Read and write plans carried out over a device held in memory: what each tag or item
// ends with when the device answers, refuses a register, stays silent, answers short, or
// the command is stopped.
#include "wire/plans.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/big_endian.h"

namespace plcmodbus::wire {
namespace {

using protocol::ExceptionCode;
using protocol::Tag;

// Holding registers and coils by their 0-based wire address; a register not held is
// refused with exception 2, as a device refuses a number it does not have.
class MemoryDevice : public Requester {
public:
    std::map<unsigned, std::uint16_t> registers, coils;
    bool silent = false;                   // never answers: a timeout each time
    std::optional<std::size_t> stopAt;     // the request that a stop interrupts
    std::optional<std::size_t> timeoutAt;  // one request that times out
    bool shortAnswers = false;             // one entity fewer than asked
    std::vector<std::vector<std::uint8_t>> sent;

    int unit() const override { return 1; }
    bool answeredAny() const override { return answered_; }

    Transaction transact(std::span<const std::uint8_t> pdu) override {
        sent.emplace_back(pdu.begin(), pdu.end());
        const std::size_t request = sent.size() - 1;
        if (stopAt == request) return {{}, "stopped", ExceptionCode::None, Outcome::Stopped};
        if (silent || timeoutAt == request)
            return {{}, "timeout", ExceptionCode::None, Outcome::Timeout};
        answered_ = true;
        const int function = pdu[1];
        const unsigned wire = protocol::Get16(pdu, 2);
        const bool bits = function == 1 || function == 5 || function == 15;
        auto& table = bits ? coils : registers;
        if (function <= 4) {
            const unsigned count = protocol::Get16(pdu, 4);
            std::vector<std::uint16_t> values;
            for (unsigned w = wire; w < wire + count; ++w) {
                const auto held = table.find(w);
                if (held == table.end()) return Refused();
                values.push_back(held->second);
            }
            if (shortAnswers) values.pop_back();
            return {values, {}, ExceptionCode::None, Outcome::Good};
        }
        if (!table.count(wire)) return Refused();
        return {{}, {}, ExceptionCode::None, Outcome::Good};
    }

private:
    static Transaction Refused() {
        return {{},
                "exception 2: illegal data address",
                ExceptionCode::IllegalDataAddress,
                Outcome::Exception};
    }
    bool answered_ = false;
};

std::vector<Tag> Tags(std::initializer_list<const char*> texts) {
    std::vector<Tag> tags;
    for (const char* text : texts) tags.push_back(*protocol::ParseTag(text));
    return tags;
}

// What a row would show of each result: its value as read shows it, or its error.
std::vector<std::string> Shown(const std::vector<TagResult>& results) {
    std::vector<std::string> shown;
    for (const TagResult& r : results)
        shown.push_back(r.value ? protocol::ValueText(*r.value) : r.error.empty() ? "-" : r.error);
    return shown;
}

TEST(ReadTags, EveryTagEndsWithItsValueOrItsOwnError) {
    const auto tags = Tags({"%QW0", "%QW2:f32", "%QW6:s16", "%QX0.1"});
    struct Case {
        const char* what;
        std::set<unsigned> missing;  // holding registers the device does not have
        bool silent;
        std::optional<std::size_t> timeoutAt, stopAt;
        std::vector<std::string> shown;
        std::size_t requests;
    };
    // The coils are asked first, then the holding registers.
    const Case cases[] = {
        {"all there: one request a table", {}, false, {}, {}, {"7", "1.5", "-2", "1"}, 2},
        {"a missing register fails its own tag alone, after the merged request is split",
         {2051},
         false,
         {},
         {},
         {"7", "exception 2: illegal data address", "-2", "1"},
         5},
        {"a silent device: one timeout for every tag", {}, true, {}, {}, {4, "timeout"}, 1},
        {"a timeout after an answer fails that request's tags alone",
         {},
         false,
         1,
         {},
         {"timeout", "timeout", "timeout", "1"},
         2},
        {"a stop leaves the tags not yet read without value or error",
         {},
         false,
         {},
         1,
         {"-", "-", "-", "1"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDevice device;
        // %QW0 = 7, %QW2:f32 = 1.5 (0x3FC0 0x0000), %QW6 = -2, the coil %QX0.1 = 1.
        device.registers = {{2048, 7}, {2049, 0x3FC0}, {2050, 0}, {2051, 0xFFFE}};
        device.coils = {{2049, 1}};
        for (const unsigned m : c.missing) device.registers.erase(m - 1);
        device.silent = c.silent;
        device.timeoutAt = c.timeoutAt;
        device.stopAt = c.stopAt;
        const auto plan = protocol::PlanReads(tags, protocol::kDefaultMaxGap);
        const auto before = std::chrono::system_clock::now();
        const auto results = ReadTags(device, tags, plan);
        EXPECT_EQ(Shown(results), c.shown);
        EXPECT_EQ(device.sent.size(), c.requests);
        // Each tag carried out is stamped when its request's answer (or failure) came.
        for (const TagResult& r : results)
            if (r.outcome != Outcome::Stopped) {
                EXPECT_GE(r.at, before);
            }
    }
}

TEST(ReadTags, AnAnswerOfTheWrongLengthIsNoValue) {
    MemoryDevice device;
    device.registers = {{2048, 1}, {2049, 2}};
    device.shortAnswers = true;
    const auto tags = Tags({"%QW0:u32"});
    const auto results = ReadTags(device, tags, protocol::PlanReads(tags, 0));
    EXPECT_EQ(Shown(results), std::vector<std::string>{"bad answer: of the wrong length"});
    EXPECT_FALSE(results[0].value);
}

TEST(WriteItems, EveryItemEndsWithItsRequestsOutcome) {
    const auto tags = Tags({"%QW0", "%QW2", "%QW100", "%QX0.0"});
    const std::vector<protocol::WriteItem> items{{0, {1}}, {1, {2}}, {2, {3}}, {3, {1}}};
    struct Case {
        const char* what;
        bool silent;
        std::optional<std::size_t> stopAt;
        bool haveQW100;
        std::vector<std::string> errors;
    };
    // The coil is written first, then %QW0 and %QW2 as one, then %QW100.
    const Case cases[] = {
        {"all written", false, {}, true, {"", "", "", ""}},
        {"a refused write fails its own items",
         false,
         {},
         false,
         {"", "", "exception 2: illegal data address", ""}},
        {"a silent device fails them all", true, {}, true, {4, "timeout"}},
        {"a stop fails the write it hit and those after it",
         false,
         1,
         true,
         {"stopped", "stopped", "stopped", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDevice device;
        device.registers = {{2048, 0}, {2049, 0}};
        if (c.haveQW100) device.registers[2098] = 0;
        device.coils = {{2048, 0}};
        device.silent = c.silent;
        device.stopAt = c.stopAt;
        const auto plan = protocol::PlanWrites(tags, items, false);
        std::vector<std::string> errors;
        for (const TagResult& r : WriteItems(device, plan, items.size())) errors.push_back(r.error);
        EXPECT_EQ(errors, c.errors);
    }
}

}  // namespace
}  // namespace plcmodbus::wire
