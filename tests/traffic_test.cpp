#include "capture/traffic.h"

#include <gtest/gtest.h>

namespace {

using namespace plcmodbus::capture;
using Bytes = std::vector<std::uint8_t>;

std::vector<NamedTag> Tags() {
    std::vector<NamedTag> tags;
    for (const auto& [listed, name] : std::vector<std::pair<const char*, const char*>>{
             {"%MW10:f32", "Temp"}, {"%MW4", "Count"}, {"%IW0", "Level"}, {"%QX0.0", ""}})
        tags.push_back({*plcmodbus::protocol::ParseTag(listed), listed, name});
    return tags;
}

Heard Exchange(Bytes request, std::optional<Bytes> answer, long long latencyUs = 250) {
    Heard h;
    h.server = "127.0.0.9:502";
    h.unit = 1;
    h.request = std::move(request);
    h.answer = std::move(answer);
    if (h.answer) h.latency = Micros(latencyUs);
    return h;
}

TEST(Traffic, ValuesAreDecodedByTheTagsTypesAndNamed) {
    Traffic traffic(Tags());
    // %MW4 and %MW10:f32 (16387; 16390-16391) in one read of 16387-16391.
    const Meaning m = traffic.hear(
        Exchange({3, 0x40, 0x02, 0, 5}, Bytes{3, 10, 0, 42, 0, 0, 0, 0, 0x3F, 0xC0, 0, 0}));
    EXPECT_EQ(m.function, "03");
    EXPECT_EQ(m.number, "16387-16391");
    EXPECT_EQ(m.address, "%MW4..%MW12");
    EXPECT_EQ(m.value, "Count=42, Temp=1.5");
    EXPECT_EQ(m.error, "");

    // Without a tag there, the registers as they came.
    Traffic bare({});
    EXPECT_EQ(bare.hear(Exchange({3, 0x40, 0x02, 0, 2}, Bytes{3, 4, 0, 42, 1, 0})).value, "42 256");
}

TEST(Traffic, AnAnswerThatIsNotTheRequestsShowsNoValue) {
    Traffic traffic(Tags());
    const struct {
        std::optional<Bytes> answer;
        const char* error;
    } cases[] = {
        {Bytes{3, 4, 0, 42, 0, 0}, "bad answer: of the wrong length"},  // two registers for one
        {Bytes{4, 2, 0, 42}, "bad answer: for another function"},
        {Bytes{0x83, 2}, "exception 2: illegal data address"},
        {std::nullopt, "no answer"},
    };
    for (const auto& c : cases) {
        const Meaning m = traffic.hear(Exchange({3, 0x40, 0x02, 0, 1}, c.answer));
        EXPECT_EQ(m.error, c.error);
        EXPECT_EQ(m.value, "");
    }
}

TEST(Traffic, FindingsSayWhatTheMasterGotWrongByTheTagList) {
    const struct {
        Bytes request;
        const char* finding;
    } cases[] = {
        {{3, 0x40, 0x06, 0, 1},  // 16391 only: the second register of Temp
         "cuts-tag: reads 1 of the 2 holding registers of Temp (%MW10:f32)"},
        {{3, 0x40, 0x02, 0, 2},  // 16387-16388: Count and the register after it
         "count-mismatch: reads holding registers 16387-16388 (%MW4..%MW6) at Count (%MW4), "
         "which takes 1 holding register"},
        {{6, 0, 0, 0, 9},  // holding register 1, where the list has input register 1
         "write-to-input: writes holding register 1 (-); at these numbers the list has Level "
         "(%IW0), an input, which no master can write"},
        {{3, 0x40, 0x40, 0, 1},
         "no-tag: reads holding register 16449 (%MW128), where the tag list has no variable"},
    };
    for (const auto& c : cases) {
        Traffic traffic(Tags());
        const Meaning m = traffic.hear(Exchange(c.request, std::nullopt));
        ASSERT_EQ(m.findings.size(), 1u) << c.finding;
        EXPECT_EQ(m.findings[0], c.finding);
    }
    Traffic traffic(Tags());
    EXPECT_TRUE(traffic.hear(Exchange({1, 0x08, 0x00, 0, 1}, Bytes{1, 1, 1})).findings.empty());
    // The same request refused again and again.
    std::vector<std::string> said;
    for (int i = 0; i < 4; ++i)
        for (const std::string& f :
             traffic.hear(Exchange({3, 0x40, 0x02, 0, 1}, Bytes{0x83, 2})).findings)
            said.push_back(f);
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  "repeated-exception: exception 2: illegal data address, 3 times in a row"}));
}

TEST(Traffic, TheSummaryGivesLatenciesUseAndTheTagsNobodyTouched) {
    Traffic traffic(Tags());
    for (int i = 1; i <= 100; ++i)
        (void)traffic.hear(Exchange({3, 0x40, 0x02, 0, 1}, Bytes{3, 2, 0, 7}, i * 100));
    (void)traffic.hear(Exchange({6, 0x40, 0x02, 0, 9}, Bytes{6, 0x40, 0x02, 0, 9}));
    const std::vector<std::string> lines = traffic.summary();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "101 requests: 101 answered (0 late), 0 without an answer, 0 broadcasts, 0 "
              "malformed; 0 answers to no request heard; 0 reports of bytes that made no exchange");
    // 5 ms and 9.9 ms, within the 1 % of a bucket.
    EXPECT_EQ(lines[1].substr(0, 62),
              "unit 1 at 127.0.0.9:502: 101 answers to 101 requests, latency ");
    EXPECT_NE(lines[1].find("median 5.0"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("99th percentile 9.9"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Count (%MW4): read 100 times, written once, last 9");
    EXPECT_EQ(lines[3], "nobody touched: Temp (%MW10:f32), Level (%IW0), %QX0.0");
}

TEST(Traffic, TheCountsOfTheSummaryAgreeWithTheRows) {
    Traffic traffic({});
    const Bytes read = {3, 0x40, 0x02, 0, 1};
    Heard late = Exchange(read, Bytes{3, 2, 0, 7}, 3'000'000);
    late.late = true;
    Heard broadcast = Exchange({6, 0x40, 0x02, 0, 9}, std::nullopt);
    broadcast.unit = 0;
    Heard orphan = Exchange({}, Bytes{0x83, 2});
    Heard junk;
    junk.problem = "7 bytes not Modbus, from the server: not Modbus (protocol id)";
    const struct {
        Heard heard;
        const char* error;
    } rows[] = {
        {Exchange(read, Bytes{3, 2, 0, 7}), ""},
        {late, "a late answer"},
        {Exchange(read, std::nullopt), "no answer"},
        {broadcast, "broadcast"},
        {Exchange({3, 0x40}, Bytes{0x83, 3}),
         "a malformed request; the device: exception 3: illegal data value"},
        {Exchange({3, 0x40}, std::nullopt), "a malformed request"},
        {Exchange({3}, Bytes{3, 2, 0, 1}), "a malformed request; the device: answered"},
        {orphan, "an answer to no request heard: exception 2: illegal data address"},
        {junk, "7 bytes not Modbus, from the server: not Modbus (protocol id)"},
    };
    for (const auto& r : rows) EXPECT_EQ(traffic.hear(r.heard).error, r.error);
    EXPECT_EQ(traffic.hear(orphan).function, "03");
    const std::vector<std::string> lines = traffic.summary();
    EXPECT_EQ(lines[0],
              "7 requests: 4 answered (1 late), 2 without an answer, 1 broadcasts, 3 malformed; 2 "
              "answers to no request heard; 1 reports of bytes that made no exchange");
    EXPECT_EQ(lines[1], "unit 0 at 127.0.0.9:502: 0 answers to 1 requests");
    EXPECT_EQ(lines[2].substr(0, lines[2].find(",")),
              "unit 1 at 127.0.0.9:502: 4 answers to 6 requests");
}

TEST(Traffic, MaskWriteAndReadWriteMultipleShowWhatTheyDo) {
    Traffic traffic(Tags());
    // 22 on %MW4 (16387): AND 0xFF00, OR 0x0012, echoed.
    const Bytes mask = {22, 0x40, 0x02, 0xFF, 0x00, 0x00, 0x12};
    const Meaning m = traffic.hear(Exchange(mask, mask));
    EXPECT_EQ(m.number, "16387");
    EXPECT_EQ(m.address, "%MW4");
    EXPECT_EQ(m.value, "Count: AND 0xFF00, OR 0x0012");
    EXPECT_EQ(m.error, "");

    // 23: reads %MW4 (16387), writes %MW10..%MW12 (16390-16391) with Temp = 1.5.
    const Bytes both = {23, 0x40, 0x02, 0, 1, 0x40, 0x05, 0, 2, 4, 0x3F, 0xC0, 0, 0};
    const Meaning rw = traffic.hear(Exchange(both, Bytes{23, 2, 0, 42}));
    EXPECT_EQ(rw.number, "read 16387, write 16390-16391");
    EXPECT_EQ(rw.address, "read %MW4, write %MW10..%MW12");
    EXPECT_EQ(rw.value, "read Count=42; wrote Temp=1.5");
    EXPECT_EQ(rw.error, "");

    // A read count of 0, or a byte count that disagrees: malformed, with the device's answer.
    for (const Bytes& bad : {Bytes{23, 0x40, 0x04, 0, 0, 0x40, 0x0A, 0, 1, 2, 0, 1},
                             Bytes{23, 0x40, 0x04, 0, 1, 0x40, 0x0A, 0, 1, 4, 0, 1}})
        EXPECT_EQ(traffic.hear(Exchange(bad, Bytes{0x97, 3})).error,
                  "a malformed request; the device: exception 3: illegal data value");
}

}  // namespace
