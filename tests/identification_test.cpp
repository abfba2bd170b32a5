#include "protocol/identification.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/frames.h"

namespace plcmodbus::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Identity Objects(std::initializer_list<DeviceObject> objects) { return {objects, 1}; }

// Asks as a client does, following "more follows", and gives every object it got.
std::vector<DeviceObject> StreamAll(const Identity& identity, std::uint8_t code) {
    std::vector<DeviceObject> all;
    std::uint8_t first = 0;
    for (int request = 0; request < 10; ++request) {
        const Bytes ask = IdentificationPdu(1, code, first);
        const IdentityAnswer answer =
            AnswerIdentification(Bytes(ask.begin() + 1, ask.end()), identity);
        EXPECT_LE(answer.pdu.size(), kLongestPdu);
        const auto part = ParseIdentification(answer.pdu, code);
        EXPECT_TRUE(part) << part.error();
        if (!part) return all;
        all.insert(all.end(), part->objects.begin(), part->objects.end());
        if (!part->next) return all;
        first = *part->next;
    }
    ADD_FAILURE() << "the stream does not end";
    return all;
}

TEST(Identification, EachLevelStreamsItsObjectsAndLongOnesAreSplit) {
    const std::string long1(200, 'a'), long2(200, 'b');
    const Identity identity =
        Objects({{0, "Acme"}, {1, "P1"}, {2, "1.0"}, {4, long1}, {5, long2}, {0x80, "\x01"}});
    const std::vector<DeviceObject> basic = {{0, "Acme"}, {1, "P1"}, {2, "1.0"}};
    EXPECT_EQ(StreamAll(identity, 1), basic);
    std::vector<DeviceObject> regular = basic;
    regular.push_back({4, long1});
    regular.push_back({5, long2});
    EXPECT_EQ(StreamAll(identity, 2), regular);  // in two answers
    regular.push_back({0x80, "\x01"});
    EXPECT_EQ(StreamAll(identity, 3), regular);
}

TEST(Identification, IndividualAccessAndBadRequests) {
    const Identity identity = Objects({{0, "Acme"}, {1, "P1"}, {2, "1.0"}});
    const auto one = AnswerIdentification(Bytes{43, 14, 4, 1}, identity);
    EXPECT_EQ(ParseIdentification(one.pdu, 4)->objects, (std::vector<DeviceObject>{{1, "P1"}}));
    EXPECT_EQ(AnswerIdentification(Bytes{43, 14, 4, 9}, identity).exception,
              ExceptionCode::IllegalDataAddress);
    for (const Bytes& bad : {Bytes{43, 14, 5, 0}, Bytes{43, 13, 1, 0}, Bytes{43, 14, 1}}) {
        EXPECT_EQ(AnswerIdentification(bad, identity).exception, ExceptionCode::IllegalDataValue);
    }
    // An object the stream does not hold starts it from the beginning.
    EXPECT_EQ(ParseIdentification(AnswerIdentification(Bytes{43, 14, 1, 7}, identity).pdu, 1)
                  ->objects.size(),
              3u);
}

TEST(Identification, MalformedAnswersAreRefused) {
    const Bytes good{43, 14, 1, 0x81, 0, 0, 1, 0, 2, 'A', 'B'};
    ASSERT_TRUE(ParseIdentification(good, 1));
    struct Case {
        const char* name;
        Bytes pdu;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"too short", {43, 14, 1, 0x81, 0, 0}, 1},
        {"another code", good, 2},
        {"an object past the end", {43, 14, 1, 0x81, 0, 0, 1, 0, 5, 'A'}, 1},
        {"more objects than there are", {43, 14, 1, 0x81, 0, 0, 2, 0, 1, 'A'}, 1},
        {"bytes after the last object", {43, 14, 1, 0x81, 0, 0, 1, 0, 1, 'A', 'B'}, 1},
        {"a bad more-follows", {43, 14, 1, 0x81, 0x7F, 0, 0}, 1},
    };
    for (const Case& c : cases) EXPECT_FALSE(ParseIdentification(c.pdu, c.code)) << c.name;
}

TEST(Identification, ServerIdAndObjectText) {
    const auto answer =
        AnswerReportServerId(Objects({{0, "Acme"}, {1, "P1"}, {2, ""}, {4, "Press"}}));
    const auto id = ParseReportServerId(answer.pdu);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->id, Bytes{1});
    EXPECT_EQ(id->running, true);
    EXPECT_EQ(id->data, "Acme Press");
    EXPECT_FALSE(ParseReportServerId(Bytes{17, 5, 1, 0xFF}));
    // A byte other than 0x00 or 0xFF after the id is no run indicator: the device's text.
    const auto text = ParseReportServerId(Bytes{17, 6, 1, 'P', 'u', 'm', 'p', '1'});
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->running);
    EXPECT_EQ(text->data, "Pump1");
    // A longer id, text, with the run indicator last.
    const auto last = ParseReportServerId(Bytes{17, 5, 'P', 'u', 'm', 'p', 0xFF});
    ASSERT_TRUE(last && last->running);
    EXPECT_TRUE(*last->running);
    EXPECT_EQ(last->id, (Bytes{'P', 'u', 'm', 'p'}));
    EXPECT_EQ(last->data, "");
    const auto off = ParseReportServerId(Bytes{17, 3, 1, 0x00, 'x'});
    ASSERT_TRUE(off && off->running);
    EXPECT_FALSE(*off->running);
    EXPECT_EQ(off->data, "x");
    EXPECT_EQ(ObjectText("v1.2"), "v1.2");
    EXPECT_EQ(ObjectText(std::string("\x00\xFF", 2)), "0x00FF");
    EXPECT_EQ(ObjectName(6), "UserApplicationName");
    EXPECT_EQ(ObjectNamed("vendorname"), 0);
}

}  // namespace
}  // namespace plcmodbus::protocol
