#include "wire/identification.h"

#include <gtest/gtest.h>

namespace plcmodbus::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A device that answers each read device identification with the next of its answers,
// over and over with the last one.
class ScriptedDevice : public Requester {
public:
    explicit ScriptedDevice(std::vector<Bytes> answers) : answers_(std::move(answers)) {}
    int unit() const override { return 1; }
    bool answeredAny() const override { return true; }
    Transaction transact(std::span<const std::uint8_t>) override {
        ++asked;
        const Bytes& pdu = answers_[std::min(asked - 1, answers_.size() - 1)];
        return {{}, {}, protocol::ExceptionCode::None, Outcome::Good, pdu};
    }
    std::size_t asked = 0;

private:
    std::vector<Bytes> answers_;
};

// A regular stream's answer: more follows from `next` when there is one.
Bytes Part(std::optional<std::uint8_t> next, std::vector<protocol::DeviceObject> objects) {
    Bytes pdu{43,
              14,
              2,
              0x82,
              static_cast<std::uint8_t>(next ? 0xFF : 0),
              next.value_or(0),
              static_cast<std::uint8_t>(objects.size())};
    for (const auto& o : objects) {
        pdu.push_back(o.id);
        pdu.push_back(static_cast<std::uint8_t>(o.value.size()));
        pdu.insert(pdu.end(), o.value.begin(), o.value.end());
    }
    return pdu;
}

TEST(ReadIdentification, EachObjectOnceWithItsFirstValueAndARepetitionIsAProblem) {
    const struct {
        const char* what;
        std::vector<Bytes> answers;
        std::size_t objects, repeated, asked;
        const char* problem;  // its start; empty: none
    } cases[] = {
        {"a stream in two parts",
         {Part(2, {{0, "V"}, {1, "P"}}), Part({}, {{2, "1.0"}})},
         3,
         0,
         2,
         ""},
        {"object 0 again and again, while next moves on",
         {Part(1, {{0, "V"}, {0, "V"}, {0, "W"}}), Part(2, {{0, "V"}}), Part(3, {{0, "V"}}),
          Part({}, {{0, "V"}})},
         1,
         5,
         4,
         "the device sent object 0 again (5 repeated objects); the first value"},
        {"more follows from where it is",
         {Part(0, {{0, "V"}})},
         1,
         0,
         1,
         "the device's next object does not move on"},
        {"more follows from an object it sent",
         {Part(3, {{0, "V"}, {1, "P"}}), Part(1, {{3, "U"}})},
         3,
         0,
         2,
         "the device's next object does not move on"},
    };
    for (const auto& c : cases) {
        ScriptedDevice device(c.answers);
        const IdentificationRead read =
            ReadIdentification(device, protocol::IdentificationLevel::Regular);
        EXPECT_EQ(read.objects.size(), c.objects) << c.what;
        if (!read.objects.empty()) {
            EXPECT_EQ(read.objects[0].value, "V") << c.what;
        }
        EXPECT_EQ(read.repeated, c.repeated) << c.what;
        EXPECT_EQ(device.asked, c.asked) << c.what;
        EXPECT_EQ(read.problem.substr(0, std::string(c.problem).size()), c.problem) << c.what;
        EXPECT_EQ(read.problem.empty(), std::string(c.problem).empty()) << c.what;
    }
}

}  // namespace
}  // namespace plcmodbus::wire
