// What a server over UDP remembers of its requests, on a clock the test moves.
#include "wire/repeat_cache.h"

#include <gtest/gtest.h>

namespace {

using plcmodbus::wire::RepeatCache;
using Seen = RepeatCache::Seen;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A write of `value` under transaction id `id`, as it comes in a datagram.
Bytes Write(std::uint16_t id, std::uint8_t value) {
    return {static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id),
            0,
            0,
            0,
            6,
            1,
            6,
            0,
            0,
            0,
            value};
}

TEST(RepeatCache, ARepeatWaitsForItsAnswerThenGetsItAgainUntilItExpires) {
    RepeatCache cache;
    const auto t0 = RepeatCache::Clock::time_point{} + 1h;
    EXPECT_EQ(cache.take("udp://a:1", Write(7, 1), t0).seen, Seen::New);
    EXPECT_EQ(cache.take("udp://a:1", Write(7, 1), t0 + 1s).seen, Seen::Waiting);
    cache.answered("udp://a:1", Write(7, 1), {9, 9}, t0 + 2s);
    const RepeatCache::Lookup again = cache.take("udp://a:1", Write(7, 1), t0 + 6s);
    EXPECT_EQ(again.seen, Seen::Answered);
    EXPECT_EQ(again.answer, (Bytes{9, 9}));
    // Another peer, or the same id with other bytes, is a request of its own.
    EXPECT_EQ(cache.take("udp://b:1", Write(7, 1), t0 + 6s).seen, Seen::New);
    EXPECT_EQ(cache.take("udp://a:1", Write(7, 2), t0 + 6s).seen, Seen::New);
    cache.answered("udp://a:1", Write(7, 2), {8}, t0 + 6s);
    EXPECT_EQ(cache.take("udp://a:1", Write(7, 2), t0 + 6s + RepeatCache::kHeldFor).seen,
              Seen::New);
}

TEST(RepeatCache, HoldsABoundedNumberAndRefusesOnlyWhenAllWait) {
    RepeatCache cache;
    const auto t0 = RepeatCache::Clock::time_point{} + 1h;
    for (std::size_t i = 0; i < RepeatCache::kMostHeld; ++i)
        ASSERT_EQ(cache.take("udp://a:1", Write(static_cast<std::uint16_t>(i), 1), t0).seen,
                  Seen::New);
    EXPECT_EQ(cache.take("udp://a:1", Write(5000, 1), t0).seen, Seen::Full);
    // An answer that comes frees room: the oldest answer makes way for the next request.
    cache.answered("udp://a:1", Write(3, 1), {1}, t0);
    EXPECT_EQ(cache.take("udp://a:1", Write(5000, 1), t0).seen, Seen::New);
    EXPECT_EQ(cache.size(), RepeatCache::kMostHeld);
    EXPECT_EQ(cache.take("udp://a:1", Write(3, 1), t0).seen, Seen::Full);
}

}  // namespace
