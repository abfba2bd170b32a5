// The history's SQLite files, in a folder of the test's own: the bridge's store of changes
// and the recordings serve plays back.
#include <gtest/gtest.h>

#include <filesystem>

#include "history/change_store.h"
#include "history/recording.h"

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

}  // namespace
