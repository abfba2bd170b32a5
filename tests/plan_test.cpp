#include "protocol/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plcmodbus;
using namespace plcmodbus::protocol;

namespace {

std::vector<Tag> Tags(const std::vector<std::string>& texts) {
    std::vector<Tag> tags;
    for (const std::string& text : texts) {
        Result<Tag> check = ParseTag(text);
        if (!check) ADD_FAILURE() << text << ": " << check.error();
        tags.push_back(*check);
    }
    return tags;
}

// "03 2048+3 [0,1]": function, first wire address, count and the tags answered.
std::vector<std::string> Describe(const std::vector<ReadRequest>& plan) {
    std::vector<std::string> out;
    for (const ReadRequest& r : plan) {
        std::string text = "0" + std::to_string(r.function()) + " " + std::to_string(r.wire) + "+" +
                           std::to_string(r.count) + " [";
        for (std::size_t i = 0; i < r.tags.size(); ++i)
            text += (i ? "," : "") + std::to_string(r.tags[i]);
        out.push_back(text + "]");
    }
    return out;
}

}  // namespace

TEST(PlanReads, MergesNeighboursWithinGapsAndLimits) {
    const struct {
        const char* what;
        std::vector<std::string> tags;
        unsigned maxGap;
        std::vector<std::string> plan;
    } cases[] = {
        {"tables apart, each sorted",
         {"%QW4", "%IW0", "%QX0.1", "%QW0", "%IX0.0"},
         16,
         {"01 2049+1 [2]", "02 0+1 [4]", "03 2048+3 [3,0]", "04 0+1 [1]"}},
        {"a gap of 16 bridged, 17 not",
         {"%QW0", "%QW34", "%QW70"},  // wires 2048, 2065, 2083
         16,
         {"03 2048+18 [0,1]", "03 2083+1 [2]"}},
        {"no gap at all", {"%QW0", "%QW2", "%QW6"}, 0, {"03 2048+2 [0,1]", "03 2051+1 [2]"}},
        {"125 registers, then a new request",
         {"%QW0", "%QW248", "%QW250"},  // wires 2048, 2172, 2173
         200,
         {"03 2048+125 [0,1]", "03 2173+1 [2]"}},
        {"a 32-bit value is never split across requests",
         {"%QW0", "%QW248:u32"},  // 2172 and 2173 would be registers 125 and 126
         200,
         {"03 2048+1 [0]", "03 2172+2 [1]"}},
        {"2000 bits",
         {"%IX0.0", "%IX249.7", "%IX250.0"},
         2000,
         {"02 0+2000 [0,1]", "02 2000+1 [2]"}},
        {"the same register twice", {"%MW0", "%MW0:hex"}, 16, {"03 16384+1 [0,1]"}},
        {"overlapping 32-bit values", {"%MW0:f32", "%MW2:u32"}, 0, {"03 16384+3 [0,1]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Tag> tags = Tags(c.tags);
        EXPECT_EQ(Describe(PlanReads(tags, c.maxGap)), c.plan);
    }
}

TEST(PlanReads, TheLeastRequestsForALongList) {
    // 10,000 registers in a row take ceil(10000 / 125) requests, whatever their order.
    std::vector<std::string> texts;
    for (int i = 9999; i >= 0; --i) texts.push_back("%IW" + std::to_string(2 * i));
    const std::vector<Tag> tags = Tags(texts);
    EXPECT_EQ(PlanReads(tags, 16).size(), 80u);
    EXPECT_EQ(Unmerged(PlanReads(tags, 16)[0], tags).size(), 125u);
}

TEST(PlanReads, ValuesComeBackFromTheirPlaceInTheAnswer) {
    const std::vector<Tag> tags = Tags({"%MW4", "%MW0:f32", "%MW6:s16"});
    const auto plan = PlanReads(tags, 16);
    ASSERT_EQ(plan.size(), 1u);
    const std::vector<std::uint16_t> answer{0x3FC0, 0x0000, 7, 0xFFFE};
    EXPECT_EQ(FormatValue(tags[0], EntitiesOf(tags[0], plan[0], answer)), "7");
    EXPECT_EQ(FormatValue(tags[1], EntitiesOf(tags[1], plan[0], answer)), "1.5");
    EXPECT_EQ(FormatValue(tags[2], EntitiesOf(tags[2], plan[0], answer)), "-2");
}

TEST(PlanWrites, AdjacentItemsGoOutAsOneWriteMultiple) {
    const std::vector<Tag> tags = Tags({"%QW2", "%QW0", "%QW6", "%QX0.0", "%QX0.1", "%MW0:u32"});
    const std::vector<WriteItem> items{{0, {2}}, {1, {1}}, {2, {6}},
                                       {3, {1}}, {4, {0}}, {5, {0x0001, 0x0002}}};
    const auto plan = PlanWrites(tags, items, false);
    std::vector<std::string> described;
    for (const WriteRequest& r : plan)
        described.push_back(std::to_string(r.function()) + " " + std::to_string(r.wire) + "+" +
                            std::to_string(r.values.size()));
    EXPECT_EQ(described,
              (std::vector<std::string>{"15 2048+2", "16 2048+2", "6 2051+1", "16 16384+2"}));
    EXPECT_EQ(plan[1].values, (std::vector<std::uint16_t>{1, 2}));

    // Single writes only: one per entity, a 32-bit value as two.
    EXPECT_EQ(PlanWrites(tags, items, true).size(), 7u);
    // 123 registers at most in one write.
    std::vector<std::string> many;
    for (int i = 0; i < 124; ++i) many.push_back("%QW" + std::to_string(2 * i));
    const std::vector<Tag> manyTags = Tags(many);
    std::vector<WriteItem> manyItems;
    for (std::size_t i = 0; i < manyTags.size(); ++i) manyItems.push_back({i, {1}});
    const auto split = PlanWrites(manyTags, manyItems, false);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].values.size(), 123u);
    EXPECT_EQ(split[1].function(), 6);
}

TEST(PlanWrites, FindsItemsThatReachTheSameEntity) {
    const std::vector<Tag> tags = Tags({"%QW0", "%QW2", "%QW0:hex", "%MW0:u32", "%MW2", "%QX0.0"});
    std::vector<WriteItem> items;
    for (std::size_t i = 0; i < tags.size(); ++i) items.push_back({i, {0}});
    EXPECT_EQ(OverlappingItems(tags, items), (std::vector<std::size_t>{2, 4}));
}
