// The history's SQLite files, in a folder of the test's own: the bridge's store of changes
// and the recordings serve plays back.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "history/change_store.h"
#include "history/recording.h"
#include "history/recording_player.h"
#include "history/replay_schedule.h"

namespace {

using namespace plcmodbus::history;
namespace fs = std::filesystem;

class History : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() /
            ("history_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string file(const char* name) const { return (folder_ / name).string(); }

private:
    fs::path folder_;
};

std::vector<std::string> Payloads(ChangeStore& store) {
    std::vector<std::string> payloads;
    const auto stored = store.oldest(1000);
    for (const StoredChange& c : *stored) payloads.push_back(c.payload);
    return payloads;
}

TEST_F(History, StoredChangesComeBackInOrderAfterAReopenUntilRemoved) {
    {
        auto store = ChangeStore::Open(file("buffer.sqlite"), {});
        ASSERT_TRUE(store) << store.error();
        for (const char* p : {"1", "2", "3"})
            ASSERT_TRUE((*store)->add("t" + std::string(p), "a/b", p));
        ASSERT_TRUE((*store)->commit());
        ASSERT_TRUE((*store)->add("t4", "a/b", "not committed"));
        // Dropped without its commit, as a SIGKILL leaves it: the last add is not stored.
    }
    auto store = ChangeStore::Open(file("buffer.sqlite"), {});
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(Payloads(**store), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ((*store)->waiting(), 3u);
    const auto first = (*(*store)->oldest(1)).at(0);
    EXPECT_EQ(first.time + " " + first.topic, "t1 a/b");
    ASSERT_TRUE((*store)->remove(first.id));
    EXPECT_EQ(Payloads(**store), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ((*store)->waiting(), 2u);
}

TEST_F(History, AFullStoreDropsTheOldestAndCountsThemForGood) {
    {
        auto store = ChangeStore::Open(file("buffer.sqlite"), {5, 1'000'000});
        ASSERT_TRUE(store);
        for (int i = 0; i < 8; ++i) ASSERT_TRUE((*store)->add("t", "x", std::to_string(i)));
        ASSERT_TRUE((*store)->commit());
        EXPECT_EQ(Payloads(**store), (std::vector<std::string>{"3", "4", "5", "6", "7"}));
        EXPECT_EQ((*store)->dropped(), 3u);
    }
    // By bytes, a topic's and a payload's: 4 bytes hold two of these, or one of 4.
    auto store = ChangeStore::Open(file("buffer.sqlite"), {100, 4});
    ASSERT_TRUE(store);
    EXPECT_EQ(Payloads(**store), (std::vector<std::string>{"6", "7"}));
    EXPECT_EQ((*store)->dropped(), 6u);
    ASSERT_TRUE((*store)->add("t", "ab", "cd"));
    ASSERT_TRUE((*store)->commit());
    EXPECT_EQ(Payloads(**store), (std::vector<std::string>{"cd"}));
    EXPECT_EQ((*store)->dropped(), 8u);
}

TEST_F(History, ARecordingIsReadBackInBatchesAndAgainFromItsStart) {
    auto writer = RecordingWriter::Open(file("plant.sqlite"));
    ASSERT_TRUE(writer) << writer.error();
    for (int i = 0; i < 5; ++i) {
        RecordedChange c{"2026-12-21T10:00:0" + std::to_string(i) + ".000Z",
                         1'000'000 * i,
                         "press",
                         "Temp",
                         "%MW10",
                         "s16",
                         std::to_string(i) + ".5",
                         std::to_string(i * 10 + 5),
                         "0x0005",
                         "good"};
        if (i == 3) c.value.reset(), c.quality = "timeout";
        ASSERT_TRUE((*writer)->add(c));
    }
    ASSERT_TRUE((*writer)->commit());
    auto reader = RecordingReader::Open(file("plant.sqlite"));
    ASSERT_TRUE(reader) << reader.error();
    const auto first = (*reader)->next(3);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 3u);
    EXPECT_EQ((*first)[2].value, "2.5");
    EXPECT_EQ((*first)[2].micros, 2'000'000);
    const auto rest = (*reader)->next(3);
    ASSERT_EQ(rest->size(), 2u);
    EXPECT_FALSE((*rest)[0].value);
    EXPECT_EQ((*rest)[0].quality, "timeout");
    EXPECT_TRUE((*reader)->next(3)->empty());
    (*reader)->rewind();
    EXPECT_EQ((*reader)->next(1)->at(0).tag, "Temp");
    EXPECT_FALSE(RecordingReader::Open(file("none.sqlite")));
    EXPECT_FALSE(RecordingReader::Open(file("buffer.sqlite")));
}

// Writes changes of (tag, address, type, µs, value, raw) to a recording.
void Record(const std::string& path,
            const std::vector<std::tuple<const char*, const char*, const char*, std::int64_t,
                                         std::optional<std::string>, const char*>>& changes) {
    auto writer = RecordingWriter::Open(path);
    ASSERT_TRUE(writer) << writer.error();
    for (const auto& [tag, address, type, micros, value, raw] : changes)
        ASSERT_TRUE((*writer)->add({"t", micros, "press", tag, address, type, value, raw, "",
                                    value ? "good" : "timeout"}));
    ASSERT_TRUE((*writer)->commit());
}

std::vector<std::pair<std::int64_t, std::string>> Steps(ReplaySchedule& schedule,
                                                        std::size_t most) {
    std::vector<std::pair<std::int64_t, std::string>> steps;
    while (steps.size() < most) {
        auto step = schedule.next();
        EXPECT_TRUE(step) << step.error();
        if (!step || !*step) break;
        steps.emplace_back((*step)->at.count(), (*step)->line);
    }
    return steps;
}

TEST_F(History, AReplayPlaysEachChangeAtItsTimeBySpeedAndLoops) {
    Record(file("plant.sqlite"), {{"Temp", "%MW10", "s16", 5'000'000, "12.5", "525"},
                                  {"Meter", "03:1", "u16", 5'500'000, "7", "7"},
                                  {"Temp", "%MW10", "s16", 6'000'000, std::nullopt, ""},
                                  {"Speed", "%QW0", "f32:CDAB", 7'000'000, "1.5", "1.5"}});
    ReplaySchedule once(*RecordingReader::Open(file("plant.sqlite")), 2.0, false, {});
    EXPECT_EQ(Steps(once, 10), (std::vector<std::pair<std::int64_t, std::string>>{
                                   {0, "%MW10:s16=525"}, {1'000'000, "%QW0:f32:CDAB=1.5"}}));
    // The device's own register has no place in the PLC's memory; a failed read sets nothing.
    EXPECT_EQ(once.takeNotes(), std::vector<std::string>{
                                    "Meter (03:1) has no PLC address: its changes are not played"});
    ReplaySchedule looped(*RecordingReader::Open(file("plant.sqlite")), 1.0, true, {});
    const auto steps = Steps(looped, 5);
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[2].first, 2'000'000);  // the second round begins where the first ended
    EXPECT_EQ(steps[3].first, 4'000'000);
    EXPECT_EQ(steps[4].first, 4'000'000);
}

TEST_F(History, APlayerShowsEachTagsLatestChangeAtTheReplaysTimeAndLoopsOnIt) {
    Record(file("plant.sqlite"), {{"Temp", "%MW10", "s16", 5'000'000, "12.5", "525"},
                                  {"Speed", "%QW0", "f32", 5'500'000, "1.5", "1.5"},
                                  {"Temp", "%MW10", "s16", 7'000'000, std::nullopt, ""}});
    const auto value = [](const RecordingPlayer& p, const char* tag) {
        const RecordedChange* c = p.current("press", tag);
        return c ? c->value.value_or("failed") : "none";
    };
    RecordingPlayer once(*RecordingReader::Open(file("plant.sqlite")), 2.0, false);
    ASSERT_TRUE(once.advance(std::chrono::microseconds(0)));
    EXPECT_EQ(value(once, "Temp"), "12.5");  // the first change plays at once
    EXPECT_EQ(value(once, "Speed"), "none");
    ASSERT_TRUE(once.advance(std::chrono::microseconds(250'000)));  // 0.5 s at twice the speed
    EXPECT_EQ(value(once, "Speed"), "1.5");
    EXPECT_FALSE(once.ended());
    ASSERT_TRUE(once.advance(std::chrono::seconds(10)));
    EXPECT_EQ(value(once, "Temp"), "failed");  // a failed read stays failed, not the last value
    EXPECT_TRUE(once.ended());
    RecordingPlayer looped(*RecordingReader::Open(file("plant.sqlite")), 1.0, true);
    ASSERT_TRUE(looped.advance(std::chrono::microseconds(2'100'000)));
    EXPECT_EQ(value(looped, "Temp"), "12.5");  // the second round has begun
    EXPECT_FALSE(looped.ended());
}

TEST_F(History, AReplayUnderAnotherListGoesByNameInThatListsUnits) {
    Record(file("plant.sqlite"),
           {{"Temp", "%MW10", "s16", 0, "12.5", "525"}, {"Gone", "%MW12", "u16", 1, "3", "3"}});
    ReplaySchedule schedule(*RecordingReader::Open(file("plant.sqlite")), 1.0, false,
                            {{"Temp", "%MW20:s16;scale=0.01;access=ro;max=10"}});
    EXPECT_EQ(Steps(schedule, 10),
              (std::vector<std::pair<std::int64_t, std::string>>{{0, "%MW20:s16=1250"}}));
    EXPECT_EQ(schedule.takeNotes(),
              std::vector<std::string>{"the list has no tag Gone: its changes are not played"});
}

}  // namespace
