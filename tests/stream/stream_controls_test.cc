/*
 * Feeds client JSON and direct calls to StreamControls and checks both the state it keeps and the
 * Effect it returns. The Effect tells the caller what to do next, such as replan, force a key
 * frame or apply a view, and an empty one means nothing needs doing. Calls build on earlier ones:
 * views count only after a configure that turns regions on, and display choices only after one
 * that turns displays on. Values out of range are clamped or refused depending on the field, and a
 * refused value leaves the earlier one standing.
 */
#include "stream/stream_controls.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

using Effect = StreamControls::Effect;

JsonValue json(const char* text) { return JsonValue::parse(text); }

// A number out of range is clamped, so fps 10 becomes 15 and 500 becomes 120, but a value of the
// wrong type or with a fraction where an integer is needed leaves the field alone. 30.0 still
// counts as an integer. Names must match exactly, including case and spaces.
TEST(StreamSettingsTest, MergeClampsAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* object;
    StreamSettings expected;
  };
  // Starts from the defaults and changes only the named fields, so each row also proves that the
  // other fields stay untouched. A row with {} expects the whole object to be ignored.
  auto with = [](auto change) {
    StreamSettings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {R"({"fps":10})", with([](auto& s) { s.fps = 15; })},
      {R"({"fps":500})", with([](auto& s) { s.fps = 120; })},
      {R"({"fps":30.0})", with([](auto& s) { s.fps = 30; })},
      {R"({"fps":30.5})", {}},
      {R"({"fps":"30"})", {}},
      {R"({"fps":true})", {}},
      {R"({"fps":9223372036854775807})", with([](auto& s) { s.fps = 120; })},
      {R"({"fps":9223372036854775808})", {}},  // too large for the field: not given
      {R"({"fps":-1e30})", {}},
      {R"({"zoom":0})", with([](auto& s) { s.zoom = 1; })},
      {R"({"zoom":9})", with([](auto& s) { s.zoom = 3; })},
      {R"({"zoom":2.5})", {}},
      {R"({"scale":0.5})", with([](auto& s) { s.uiScale = 1.0; })},
      {R"({"scale":2.5})", with([](auto& s) { s.uiScale = 2.5; })},
      {R"({"scale":7})", with([](auto& s) { s.uiScale = 3.0; })},
      {R"({"scale":"2"})", {}},
      {R"({"displayMode":"fit"})", with([](auto& s) { s.displayMode = DisplayMode::fit; })},
      {R"({"displayMode":"Fit"})", {}},
      {R"({"displayMode":" extend"})", {}},
      {R"({"resolution":"balanced"})",
       with([](auto& s) { s.resolution = StreamSettings::Resolution::balanced; })},
      {R"({"resolution":"HIGH"})", {}},
      {R"({"codec":"vp9","path":"relay"})", with([](auto& s) {
         s.codec = "vp9";
         s.path = "relay";
       })},
      {R"({"audio":true,"video":false,"follow":true})", with([](auto& s) {
         s.audio = true;
         s.video = false;
         s.follow = true;
       })},
      {R"({"audio":1,"video":0})", {}},
      {R"({"unknown":5})", {}},
  };
  for (const auto& c : cases) {
    StreamSettings settings;
    settings.merge(json(c.object));
    EXPECT_EQ(settings, c.expected) << c.object;
  }
  StreamSettings settings;
  // Valid JSON that is not an object changes nothing.
  settings.merge(json("[1]"));
  EXPECT_EQ(settings, StreamSettings{});
}

TEST(StreamControlsTest, SettingsUpdatesReplanOnlyOnChangeAndForceAKeyWhenVideoReturns) {
  StreamControls controls;
  // These values equal the defaults, so nothing changed and no replan is asked for.
  EXPECT_EQ(controls.updateSettings(json(R"({"fps":60,"codec":"auto"})")), Effect{});
  EXPECT_EQ(controls.updateSettings(json(R"({"fps":30})")), Effect{.replan = true});
  EXPECT_EQ(controls.updateSettings(json(R"({"video":false})")), Effect{.replan = true});
  // Only the step from off to on adds forceKey; turning video off above asked for a replan alone.
  EXPECT_EQ(controls.updateSettings(json(R"({"video":true})")),
            (Effect{.replan = true, .forceKey = true}));
  EXPECT_EQ(controls.settings().fps, 30);
}

TEST(StreamControlsTest, ClientInformationIsReadKeyByKey) {
  StreamControls controls;
  // The viewport gives no dpi, so 400 is filled in. Flags may be numbers as well as booleans:
  // regions is 1 here and still turns region support on.
  auto effect = controls.configure(json(R"({
      "decoders":["avc","hevc"], "maxPixels":8000000,
      "viewport":{"w":1080,"h":2400}, "settings":{"fps":30},
      "localCursor":true, "regions":1,
      "view":{"x":0.25,"y":0.5,"w":0.25,"h":0.125,"pw":2184,"ph":1750},
      "displays":true, "display":"AAAA"})"));
  EXPECT_EQ(effect, (Effect{.replan = true, .forgetAnnounced = true, .forgetSent = true}));
  EXPECT_EQ(controls.decoders(), (std::set<std::string>{"avc", "hevc"}));
  EXPECT_EQ(controls.maxDecodePixels(), 8'000'000);
  EXPECT_EQ(controls.viewport(), (Viewport{1080, 2400, 400}));
  EXPECT_EQ(controls.settings().fps, 30);
  EXPECT_TRUE(controls.localCursor());
  EXPECT_TRUE(controls.regionClient());
  ASSERT_TRUE(controls.view());
  EXPECT_EQ(controls.view()->pixelWidth, 2184);
  EXPECT_TRUE(controls.displaysClient());
  EXPECT_EQ(controls.choice(), DisplayChoice("AAAA", std::nullopt));

  // A second client information without the optional flags turns them off and keeps the rest.
  controls.configure(json(R"({"viewport":{"w":199,"h":2400},"maxPixels":0,"decoders":["x",1]})"));
  EXPECT_FALSE(controls.localCursor());
  EXPECT_FALSE(controls.regionClient());
  EXPECT_EQ(controls.view(), std::nullopt);
  EXPECT_FALSE(controls.displaysClient());
  EXPECT_EQ(controls.choice(), DisplayChoice("AAAA", std::nullopt));
  // A width of 199 is below the minimum of 200, so the whole viewport is refused, not clamped.
  // Likewise maxPixels 0 and a decoder list holding a non-string leave the earlier values in
  // place.
  EXPECT_EQ(controls.viewport(), (Viewport{1080, 2400, 400}));
  EXPECT_EQ(controls.maxDecodePixels(), 8'000'000);
  EXPECT_EQ(controls.decoders(), (std::set<std::string>{"avc", "hevc"}));
  EXPECT_EQ(controls.settings().fps, 30);

  // An empty list is a valid answer and clears the decoders, unlike the malformed list above. A
  // fraction such as 0.5 does not turn a flag on.
  controls.configure(json(R"({"decoders":[],"regions":0.5,"displays":0})"));
  EXPECT_TRUE(controls.decoders().empty());
  EXPECT_FALSE(controls.regionClient());
}

// Sides are capped at 7680 and dpi is held within 1 to 2000. A dpi that is not a number falls back
// to 400 without refusing the sides.
TEST(StreamControlsTest, APeerCannotAskForAHugeOrDotlessViewport) {
  struct Case {
    const char* viewport;
    Viewport expected;
  };
  const Case cases[] = {
      {R"({"w":1080,"h":2400,"dpi":460})", {1080, 2400, 460}},
      {R"({"w":100000,"h":9223372036854775807,"dpi":0})", {7680, 7680, 1}},
      {R"({"w":200,"h":200,"dpi":1e9})", {200, 200, 2000}},
      {R"({"w":1080,"h":2400,"dpi":"x"})", {1080, 2400, 400}},
  };
  for (const auto& c : cases) {
    StreamControls controls;
    controls.configure(json((std::string(R"({"viewport":)") + c.viewport + "}").c_str()));
    EXPECT_EQ(controls.viewport(), c.expected) << c.viewport;
  }
  StreamControls controls;
  // The direct update clamps as well, so the limits hold whichever way a viewport arrives.
  controls.updateViewport({20000, 300, 0});
  EXPECT_EQ(controls.viewport(), (Viewport{7680, 300, 1}));
}

// With high or ultra and the default display mode the viewport does not affect the plan, so a new
// one is stored without a replan. Fit mode makes it matter even at high.
TEST(StreamControlsTest, AViewportReplansOnlyWhenItCanShapeThePlan) {
  struct Case {
    const char* settings;
    bool replan;
  };
  const Case cases[] = {
      {R"({"resolution":"high"})", false},
      {R"({"resolution":"ultra"})", false},
      {R"({"resolution":"balanced"})", true},
      {R"({"resolution":"auto"})", true},
      {R"({"resolution":"high","displayMode":"fit"})", true},
  };
  for (const auto& c : cases) {
    StreamControls controls;
    controls.updateSettings(json(c.settings));
    EXPECT_EQ(controls.updateViewport({1080, 2400, 400}), Effect{.replan = c.replan}) << c.settings;
    EXPECT_EQ(controls.viewport(), (Viewport{1080, 2400, 400}));
    // Repeating the same viewport has no effect, even in the modes that replan.
    EXPECT_EQ(controls.updateViewport({1080, 2400, 400}), Effect{}) << c.settings;
  }
}

TEST(StreamControlsTest, ViewsCountOnlyForRegionClientsAndOnlyWhenChanged) {
  StreamControls controls;
  ViewRequest view{{0.25, 0.25, 0.5, 0.5}, 1080, 700, true, 1};
  // Without region support the view is dropped, not kept for later, so it has to be sent again
  // after the configure below.
  EXPECT_EQ(controls.updateView(view, 1.0), Effect{});
  EXPECT_EQ(controls.view(), std::nullopt);

  controls.configure(json(R"({"regions":true})"));
  EXPECT_EQ(controls.updateView(view, 1.0), Effect{.applyView = true});
  EXPECT_EQ(controls.updateView(view, 1.05), Effect{});
  view.rect.x = 0.26;
  EXPECT_EQ(controls.updateView(view, 1.05), Effect{.applyView = true});
  // The x edge moved 0.01 in the 0.05 s since the view applied at 1.0, which is 0.2 per second,
  // and 0.12 is 0.6 of that. The unchanged view at 1.05 must not restart the clock, or no time
  // would have passed.
  EXPECT_NEAR(controls.motion().velocity.dx, 0.12, 1e-9);
}

TEST(StreamControlsTest, ChoicesAndFollowing) {
  StreamControls controls;
  // A client that has not announced displays cannot choose one, and the sequence number stays at
  // 0.
  EXPECT_EQ(controls.select(DisplayChoice("BBBB", 2)), Effect{});
  EXPECT_EQ(controls.choiceSeq(), 0);

  controls.configure(json(R"({"displays":1,"settings":{"follow":true}})"));
  EXPECT_EQ(controls.select(DisplayChoice("BBBB", 2)),
            (Effect{.replan = true, .forgetAnnounced = true}));
  EXPECT_EQ(controls.choiceSeq(), 1);

  const std::vector<std::pair<DisplayId, std::string>> pickable = {{1, "AAAA"}, {2, ""}};
  EXPECT_FALSE(controls.follow(1, 1, pickable));             // already streamed
  EXPECT_FALSE(controls.follow(3, 1, pickable));             // not pickable
  EXPECT_FALSE(controls.follow(2, std::nullopt, pickable));  // no target yet
  // Following needs a pickable display other than the one streamed, and a stream that already has
  // a target. It then replaces the choice and advances the sequence number just as select does.
  EXPECT_TRUE(controls.follow(2, 1, pickable));
  EXPECT_EQ(controls.choice(), DisplayChoice(std::nullopt, 2));
  EXPECT_EQ(controls.choiceSeq(), 2);

  // Fit mode stops following although the follow setting is still on; the next update leaves fit
  // but turns follow off, so each condition is tested alone.
  controls.updateSettings(json(R"({"displayMode":"fit"})"));
  EXPECT_FALSE(controls.follow(1, 2, pickable));
  controls.updateSettings(json(R"({"displayMode":"mirror","follow":false})"));
  EXPECT_FALSE(controls.follow(1, 2, pickable));
  EXPECT_EQ(controls.choiceSeq(), 2);
}

}  // namespace
}  // namespace tessaranth
