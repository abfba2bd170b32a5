// What a view keeps for its viewers: the latest of each tag, never a queue; the answers to
// writes; and the engine's messages put into it.
#include "view/view_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "view/view_outlet.h"

namespace {

using namespace plcmodbus;
using nlohmann::json;

bridge::BridgeTag Tagged(const char* item, const char* address, const char* type,
                         const char* name) {
    return {*protocol::ParseTag(item), address, type, name};
}

bridge::BridgeConfig Plant() {
    bridge::BridgeConfig config;
    config.mqtt.topic = "plant";
    bridge::Device press;
    press.name = "press";
    press.tags = {Tagged("%MW0:s16;unit=°C", "%MW0", "s16", "Temp"),
                  Tagged("%IW0", "%IW0", "u16", "<script>\"x\"</script>")};
    config.devices = {press};
    return config;
}

TEST(ViewState, AViewerGetsTheLatestOfWhatChangedSinceItsVersionNeverAQueue) {
    const bridge::BridgeConfig config = Plant();
    view::ViewState state(config);
    state.status(0, true);
    state.value(0, 0, R"({"value":1,"quality":"good"})");
    const view::Changes first = state.changesSince(0);
    const json all = json::parse(first.json);
    EXPECT_EQ(all["status"]["press"], "online");
    EXPECT_EQ(all["values"]["press/Temp"]["value"], 1);
    EXPECT_FALSE(all["values"].contains("press/<script>\"x\"</script>"));  // not read yet

    // Three changes of one tag while the viewer was busy: it gets the last, once.
    for (int v = 2; v <= 4; ++v)
        state.value(0, 0, R"({"value":)" + std::to_string(v) + R"(,"quality":"good"})");
    state.value(0, 1, R"({"value":null,"quality":"timeout","reason":"no answer"})");
    const view::Changes next = state.changesSince(first.version);
    const json changed = json::parse(next.json);
    EXPECT_EQ(changed["values"].size(), 2u);
    EXPECT_EQ(changed["values"]["press/Temp"]["value"], 4);
    EXPECT_EQ(changed["values"]["press/<script>\"x\"</script>"]["quality"], "timeout");
    EXPECT_TRUE(changed["status"].empty());
    // Nothing new: nothing but the version; the same value again is no change.
    state.value(0, 0, R"({"value":4,"quality":"good"})");
    EXPECT_EQ(json::parse(state.changesSince(next.version).json)["values"].size(), 0u);
    EXPECT_EQ(state.version(), next.version);
    // Places out of the plant change nothing.
    state.value(3, 0, "{}");
    state.value(0, 9, "{}");
    EXPECT_EQ(state.version(), next.version);
}

TEST(ViewState, TheCatalogueSaysWhatEachTagIsAndWhichMayBeWritten) {
    const bridge::BridgeConfig config = Plant();
    const json catalogue = json::parse(view::ViewState(config).catalogue());
    const json& tags = catalogue["devices"][0]["tags"];
    EXPECT_EQ(tags[0], (json{{"name", "Temp"},
                             {"address", "%MW0"},
                             {"type", "s16"},
                             {"unit", "°C"},
                             {"writable", true}}));
    EXPECT_EQ(tags[1]["writable"], false);  // an input
    EXPECT_FALSE(catalogue.contains("partial"));
    // The page's first screen: the first tags, and that some were left out.
    const json first = json::parse(view::ViewState(config).catalogue(1));
    EXPECT_EQ(first["devices"][0]["tags"].size(), 1u);
    EXPECT_EQ(first["partial"], true);
    EXPECT_FALSE(json::parse(view::ViewState(config).catalogue(tags.size())).contains("partial"));
}

TEST(ViewState, TheTagListDownloadedReadsBackWithItsTypesOrdersAndFields) {
    bridge::BridgeConfig config = Plant();
    config.devices[0].tags.push_back(
        Tagged("%MW4:f32:CDAB;scale=0.5;access=ro", "%MW4", "f32", "Speed"));
    EXPECT_EQ(view::ViewState(config).tagList(),
              "# press (:502)\n"
              "%MW0:s16;unit=°C\tTemp\n"
              "%IW0:u16\t<script>\"x\"</script>\n"
              "%MW4:f32:CDAB;scale=0.5;access=ro\tSpeed\n");
}

TEST(ViewState, AWritesAnswerComesFromTheEnginesResultAndOnlyAfterItWasAsked) {
    const bridge::BridgeConfig config = Plant();
    view::ViewState state(config);
    view::ViewOutlet outlet(config, state);
    const auto place = state.place("press", "Temp");
    ASSERT_TRUE(place);
    EXPECT_FALSE(state.place("press", "Nothing"));
    const std::uint64_t asked = state.answers(place->first, place->second);
    const auto past = std::chrono::steady_clock::now();
    EXPECT_FALSE(state.waitAnswer(0, 0, asked, past));  // none yet, and no wait
    outlet.publish(
        {"plant/press/Temp/set/result", R"({"ok":false,"error":"40 is the most"})", false});
    EXPECT_EQ(state.waitAnswer(0, 0, asked, past), "40 is the most");
    outlet.publish({"plant/press/Temp/set/result", R"({"ok":true})", false});
    EXPECT_EQ(state.waitAnswer(0, 0, asked + 1, past), "");
    outlet.publish({"plant/press/Temp/set/result", "not json", false});
    EXPECT_EQ(state.waitAnswer(0, 0, asked + 2, past), "an answer that cannot be read");
    outlet.publish({"plant/status", "online", true});  // not a view's
    EXPECT_EQ(state.answers(0, 0), asked + 3);
}

}  // namespace
