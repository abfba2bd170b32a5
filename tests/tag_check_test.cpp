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
        {"a 32-bit suffix is no address", {"%MW0:f32"}, {"1 not-an-address"}},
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

TEST(TagCheck, DetailsNameWhatIsMeant) {
    const std::vector<ListedTag> tags{{4, "%QX1.8"}, {5, "%MW1"}, {7, "%QW30000"}, {9, "%MW1328"}};
    std::vector<std::string> details;
    for (const TagFinding& f : CheckTags(tags)) details.push_back(f.detail);
    EXPECT_EQ(details, (std::vector<std::string>{
                           "%QX1.8 is coil 2065, which is %QX2.0",
                           "it straddles holding registers 16385 and 16386",
                           "holding register 17049 is where %MW1328 lives",
                           "line 7, %QW30000, reaches the same holding register too",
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
