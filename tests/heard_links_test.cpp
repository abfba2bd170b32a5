// Live traffic as a view's device: what the traffic proves, shown until it has not been
// heard for three intervals, and never written to.
#include "view/heard_links.h"

#include <gtest/gtest.h>

namespace {

using namespace plcmodbus;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

capture::NamedTag Named(const char* item, const char* name) {
    return {*protocol::ParseTag(item), item, name};
}

capture::Heard Exchange(Bytes request, std::optional<Bytes> answer) {
    capture::Heard heard;
    heard.unit = 1;
    heard.request = std::move(request);
    heard.answer = std::move(answer);
    return heard;
}

TEST(HeardLinks, ShowsWhatTheTrafficProvesUntilItIsNotHeardForThreeIntervals) {
    auto now = std::chrono::steady_clock::time_point{};
    view::HeardLinks links("eth0", {Named("%QW0", "Speed"), Named("%QW2", "Speed")}, 1000, {},
                           [&] { return now; });
    const bridge::Device& device = links.config().devices.at(0);
    EXPECT_EQ(device.name, "eth0");
    ASSERT_EQ(device.tags.size(), 2u);
    EXPECT_EQ(device.tags[1].name, "Speed_2");  // names stay apart, as topic levels
    const auto link = links.link();
    EXPECT_FALSE(link->backsOff());
    EXPECT_NE(link->write(0, {1}), "");

    const auto quality = [&](std::size_t tag) { return (*link->read())[tag].quality; };
    EXPECT_EQ(quality(0), bridge::Quality::Stale);  // not heard yet
    EXPECT_FALSE(link->answered());

    // An exception and an unanswered request prove nothing; a good answer proves %QW0.
    links.hear({Exchange({3, 0x08, 0x00, 0, 1}, Bytes{0x83, 2}),
                Exchange({6, 0x08, 0x01, 0, 9}, std::nullopt)});
    EXPECT_EQ(quality(0), bridge::Quality::Stale);
    EXPECT_EQ(quality(1), bridge::Quality::Stale);
    links.hear({Exchange({3, 0x08, 0x00, 0, 1}, Bytes{3, 2, 0, 77})});
    auto readings = *link->read();
    EXPECT_TRUE(link->answered());
    EXPECT_EQ(readings[0].value, protocol::Value(std::uint64_t{77}));
    EXPECT_EQ(readings[0].quality, bridge::Quality::Good);
    EXPECT_EQ(readings[1].quality, bridge::Quality::Stale);

    // Not heard for three intervals: stale, and its old value is not shown.
    now += milliseconds(2999);
    EXPECT_EQ(quality(0), bridge::Quality::Good);
    now += milliseconds(1);
    readings = *link->read();
    EXPECT_EQ(readings[0].quality, bridge::Quality::Stale);
    EXPECT_FALSE(readings[0].value);
    EXPECT_FALSE(link->answered());
    // Heard again, it is good again; an acknowledged write proves what it wrote.
    links.hear({Exchange({6, 0x08, 0x01, 0, 5}, Bytes{6, 0x08, 0x01, 0, 5})});
    readings = *link->read();
    EXPECT_EQ(readings[0].quality, bridge::Quality::Stale);
    EXPECT_EQ(readings[1].value, protocol::Value(std::uint64_t{5}));
}

TEST(HeardLinks, APacketOfALinkTypeItCannotReadIsToldOnce) {
    view::HeardLinks links("lo", {Named("%QW0", "")}, 1000, {});
    const Bytes junk = {1, 2, 3};
    links.packet({}, 9999, junk);
    links.packet({}, 9999, junk);
    const auto notes = links.takeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("9999"), std::string::npos);
    EXPECT_EQ(links.config().devices[0].tags[0].name, "%QW0");  // no name: its item
}

}  // namespace
