#include "convert/tag_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plcmodbus;

namespace {

// "line finding" for each finding.
std::vector<std::string> Found(const std::vector<ListedTag>& tags) {
    std::vector<std::string> out;
    for (const TagFinding& f : CheckTags(tags))
        out.push_back(std::to_string(tags[f.tag].line) + " " + std::string(FindingName(f.finding)));
    return out;
}

// The detail of each finding.
std::vector<std::string> Details(const std::vector<ListedTag>& tags) {
    std::vector<std::string> out;
    for (const TagFinding& f : CheckTags(tags)) out.push_back(f.detail);
    return out;
}

std::vector<ListedTag> Numbered(const std::vector<std::string>& addresses) {
    std::vector<ListedTag> tags;
    for (const std::string& a : addresses) tags.push_back({tags.size() + 1, a});
    return tags;
}

}  // namespace

TEST(TagCheck, OverlapsAreFoundOnTheLaterLineNamingTheEarliest) {
    const struct {
        const char* what;
        std::vector<std::string> tags;
        std::vector<std::string> found;
    } cases[] = {
        {"neighbours touch, they do not overlap", {"%QW0", "%QW2", "%MX0.0", "%MX0.1"}, {}},
        {"the same address twice, in any case",
         {"%QW0", "%qw0", "%QW0"},
         {"2 overlap", "3 overlap"}},
        {"a half register covers both its registers",
         {"%MW0", "%MW2", "%MW1"},
         {"3 half-register", "3 overlap"}},
        {"a wide value reaches every register of its type",
         {"%MW100:REAL", "%MW102", "%MW104:lreal", "%MW110", "%MW111:u16", "%MW112"},
         {"2 overlap", "4 overlap", "5 half-register", "5 overlap", "6 overlap"}},
        {"a string reaches its registers, and the byte of a bit in them",
         {"%QW0:string:5", "%QX5.0", "%QW6"},
         {"2 shared-memory"}},
        {"a type that is none or does not fit is checked no further",
         {"%MW0:f128", "%QX0.0:REAL", "%MW0:bool", "%MW0:u16:CDAB", "%QX0.0:BOOL"},
         {"1 bad-type", "2 bad-type", "3 bad-type", "4 bad-type"}},
        {"a wide value past the end of its area",
         {"%QW28670:REAL", "%MW0", "%MW98300:u64"},
         {"1 outside-area", "2 overlap", "3 outside-area"}},
        {"a bit and a word of one area share a byte", {"%QW0", "%QX1.7"}, {"2 shared-memory"}},
        {"a bit and a word of two areas do not", {"%QW0", "%IX0.0", "%MX0.0", "%IW2"}, {}},
        {"a word at an odd offset lies in two bytes",
         {"%MX2.0", "%MW1"},
         {"2 half-register", "2 shared-memory"}},
        {"outputs past their area land on the memory's registers",
         {"%MW1328", "%QW30000"},
         {"2 outside-area", "2 overlap"}},
        {"the last output register is the output area's", {"%QW28670", "%QX1791.7"}, {}},
        {"a non-canonical address is checked no further",
         {"%QX2.0", "%QX1.8"},
         {"2 non-canonical"}},
        {"no request reaches past 65536",
         {"%IW131072", "%IX8192.0"},
         {"1 unreachable", "2 unreachable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Found(Numbered(c.tags)), c.found);
    }
}

TEST(TagCheck, PlainModbusItemsAreCheckedByTheEntitiesTheyReach) {
    EXPECT_EQ(Details(Numbered({"%QW0:u32", "03:2050", "400001", "03:1:f32", "01:1:u16",
                                "03:65536:u32", "40002"})),
              (std::vector<std::string>{
                  "line 1, %QW0:u32, reaches the same holding register too",
                  "the same address as line 3, 400001",
                  "01:1 is a bit, and u16 a word type",
                  "03:65536 runs past 65536; no request reaches it",
                  "line 4, 03:1:f32, reaches the same holding register too",
              }));
    // A device's coils and the PLC's are one table: %QX0.0 is coil 2049.
    EXPECT_EQ(Found(Numbered({"%QX0.0", "01:2049", "02:2049"})),
              (std::vector<std::string>{"2 overlap"}));
}

TEST(TagCheck, DetailsNameWhatIsMeant) {
    const std::vector<ListedTag> tags{{4, "%QX1.8"},        {5, "%MW1"},         {7, "%QW30000"},
                                      {9, "%MW1328"},       {10, "%MW100:REAL"}, {11, "%MW102"},
                                      {12, "%QW28670:f32"}, {13, "%IX0.0:u16"}};
    EXPECT_EQ(Details(tags),
              (std::vector<std::string>{
                  "%QX1.8 is coil 2065, which is %QX2.0",
                  "it straddles holding registers 16385 and 16386",
                  "holding register 17049 is where %MW1328 lives",
                  "line 7, %QW30000, reaches the same holding register too",
                  "line 10, %MW100:REAL, reaches the same holding register too",
                  "a f32 takes holding registers 16384 to 16385, past the end of its "
                  "area at 16384, where %MW0 lives",
                  "line 5, %MW1, reaches the same holding register too",
                  "%IX0.0 is a bit address, and u16 a word type",
              }));
}

TEST(TagCheck, ATagMetByManyNamesTheEarliest) {
    // The third tag reaches the second's register first and the first's after it; the bit
    // shares a byte with both words and names the first of them.
    const std::vector<ListedTag> tags{
        {1, "%MW2"}, {2, "%MW0"}, {3, "%MW0:f32"}, {4, "%MX2.0"}, {5, "%MX0.0"}};
    EXPECT_EQ(Details(tags), (std::vector<std::string>{
                                 "line 1, %MW2, reaches the same holding register too",
                                 "shares a PLC byte with line 1, %MW2, through another table",
                                 "shares a PLC byte with line 2, %MW0, through another table",
                             }));
}

TEST(TagCheck, ALongListIsCheckedByItsTags) {
    // 100,000 tags, every word twice: one overlap per pair, nothing else.
    std::vector<ListedTag> tags;
    for (std::size_t i = 0; i < 100'000; ++i)
        tags.push_back({i + 1, "%IW" + std::to_string(2 * (i % 50'000))});
    const auto findings = CheckTags(tags);
    ASSERT_EQ(findings.size(), 50'000u);
    EXPECT_EQ(findings.front().detail, "the same address as line 1, %IW0");
}
