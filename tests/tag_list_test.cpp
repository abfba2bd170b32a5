#include "report/tag_list.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace plcmodbus::report;

namespace {

struct Read {
    std::size_t number;
    std::string item;
    std::optional<std::string> name;
    bool tooLong = false;
    friend bool operator==(const Read&, const Read&) = default;
};

std::vector<Read> ReadFrom(TextSource source) {
    TagListReader reader(source);
    std::vector<Read> lines;
    TagLine line;
    while (reader.next(line)) {
        lines.push_back({line.number, std::string(line.item),
                         line.name ? std::optional<std::string>(*line.name) : std::nullopt,
                         line.tooLong});
    }
    return lines;
}

// Every list is read twice, from a stream as the command line reads it and from a text as
// the page does; both must give the same lines.
std::vector<Read> ReadAll(const std::string& text) {
    std::istringstream in(text);
    const std::vector<Read> fromStream = ReadFrom(in);
    EXPECT_EQ(ReadFrom(std::string_view(text)), fromStream);
    return fromStream;
}

}  // namespace

// A list as a spreadsheet saves it: a byte order mark, CRLF, comments, blank lines and tag
// names after a tab, the last line without its line end.
TEST(TagList, ReadsListsAsEngineersKeepThem) {
    const std::vector<Read> expected{
        {2, "%IW0", "AI_00\tanalog in 0"}, {4, "%QX1.7", std::nullopt}, {5, "%MW2", ""},
        {6, " %QW0 ", "#not a comment"},   {7, "%IW4", std::nullopt},
    };
    EXPECT_EQ(ReadAll("\xEF\xBB\xBF# tags\r\n%IW0\tAI_00\tanalog in 0\r\n\r\n%QX1.7\r\n%MW2\t\n"
                      " %QW0 \t#not a comment\n%IW4"),
              expected);
    // Only a mark at the very start is one; elsewhere it is part of the item.
    EXPECT_EQ(
        ReadAll("\xEF\xBB\xBF%IW0\n\xEF\xBB\xBF%IW2\n"),
        (std::vector<Read>{{1, "%IW0", std::nullopt}, {2, "\xEF\xBB\xBF%IW2", std::nullopt}}));
    EXPECT_EQ(ReadAll("\xEF\xBB\xBF"), std::vector<Read>{});
}

// A line longer than the limit is not kept, whether it ends or not, and the next one is read.
TEST(TagList, LinesLongerThanTheLimitAreSkippedAndNamed) {
    const std::string longest(kLongestTagLine, 'A');
    EXPECT_EQ(ReadAll("%IW0\t" + longest + "\n%IW2\n" + longest + "\n%IW4\n%QW0\t" + longest),
              (std::vector<Read>{{1, "", std::nullopt, true},
                                 {2, "%IW2", std::nullopt},
                                 {3, longest, std::nullopt},
                                 {4, "%IW4", std::nullopt},
                                 {5, "", std::nullopt, true}}));
    EXPECT_EQ(TooLongText(7), "line 7 is longer than 65536 bytes");
}

TEST(TagList, OpensEveryInputBeforeReading) {
    std::istringstream stdinStream("%IW0\n");
    const auto ok = OpenInputs({"-", "/dev/null"}, stdinStream);
    EXPECT_EQ(ok.error(), "");
    ASSERT_EQ(ok->streams.size(), 2u);
    EXPECT_EQ(ok->streams[0], &stdinStream);

    for (const char* name : {"/no/such/tags.txt", "/tmp"}) {
        const auto bad = OpenInputs({"/dev/null", name}, stdinStream);
        EXPECT_NE(bad.error().find(std::string("'") + name + "'"), std::string::npos)
            << bad.error();
    }
}
