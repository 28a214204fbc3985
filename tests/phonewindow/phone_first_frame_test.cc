/*
 * Checks where a new phone window first appears and how large it is. Stored values are parsed from
 * JSON text, the sizing functions turn them and the screen's area into a frame, and the last test
 * repeats this through a real controller with its settings in a temporary folder. The sizing
 * functions may return a frame partly outside the area; the controller is what moves it in. Stored
 * values of the wrong kind or range must lead to the defaults.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "phone/phone_window_sizing.h"
#include "phonewindow/phone_window_controller.h"
#include "support/fake_phone_video_layer.h"
#include "support/manual_queue.h"
#include "support/temp_folder.h"
#include "wire/user_defaults.h"

namespace tessaranth::ui {
namespace {

using Sizing = PhoneWindowSizing;

// A null pointer stands for a key that was never stored, which is different from a stored value of
// the wrong type.
std::optional<JsonValue> json(const char* text) {
  if (!text) return std::nullopt;
  return JsonValue::parse(text);
}

TEST(PhoneFirstFrameTest, SizeAndPlaceOfANewWindow) {
  struct Case {
    const char* what;
    Rect visible;
    const char* storedShort;
    const char* storedCenter;
    Rect frame;
  };
  // With nothing stored, x is the right edge less the 48 points and the width: 1000 − 48 − 532 =
  // 420, and y is (800 − 588) / 2 = 106. The case without a screen gives what a 1440 × 900 area
  // would: 1440 − 48 − 599 = 793. A stored centre may lie slightly outside: 1000.5 and −1 are
  // still taken, 1002 is not.
  const Case cases[] = {
      // Screen 504 × 560, 48 points from the right edge, centred vertically.
      {"nothing stored", {0, 0, 1000, 800}, nullptr, nullptr, {420, 106, 532, 588}},
      {"an area not at the origin", {100, 30, 1000, 800}, nullptr, nullptr, {520, 136, 532, 588}},
      {"no screen", Sizing::kNoScreen, nullptr, nullptr, {793, 119, 599, 662}},
      // The default short side, 126, is below the minimum of 150.
      {"a small area", {0, 0, 300, 200}, nullptr, nullptr, {94, 12.5, 158, 175}},
      {"a stored short side", {0, 0, 1000, 800}, "300", nullptr, {635, 225, 317, 350}},
      {"a stored 0", {0, 0, 1000, 800}, "0", nullptr, {420, 106, 532, 588}},
      {"a stored negative", {0, 0, 1000, 800}, "-1", nullptr, {420, 106, 532, 588}},
      {"a stored text", {0, 0, 1000, 800}, "\"300\"", nullptr, {420, 106, 532, 588}},
      {"a stored centre", {0, 0, 1000, 800}, nullptr, "[300, 400]", {34, 106, 532, 588}},
      {"a centre 0.5 outside", {0, 0, 1000, 800}, nullptr, "[1000.5, 400]", {734.5, 106, 532, 588}},
      {"a centre 2 outside", {0, 0, 1000, 800}, nullptr, "[1002, 400]", {420, 106, 532, 588}},
      {"a centre above", {0, 0, 1000, 800}, nullptr, "[500, -1]", {234, -295, 532, 588}},
      {"three numbers", {0, 0, 1000, 800}, nullptr, "[300, 400, 1]", {420, 106, 532, 588}},
      {"not numbers", {0, 0, 1000, 800}, nullptr, "[\"300\", 400]", {420, 106, 532, 588}},
      {"an object", {0, 0, 1000, 800}, nullptr, "{\"x\": 300}", {420, 106, 532, 588}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The frame is not rounded or moved in here: origins such as 12.5, 734.5 and −295 are expected
    // results.
    const Rect frame = Sizing::initialFrame(c.visible, json(c.storedShort), json(c.storedCenter));
    EXPECT_DOUBLE_EQ(frame.x, c.frame.x);
    EXPECT_DOUBLE_EQ(frame.y, c.frame.y);
    EXPECT_DOUBLE_EQ(frame.width, c.frame.width);
    EXPECT_DOUBLE_EQ(frame.height, c.frame.height);
  }
}

TEST(PhoneFirstFrameTest, ShapesOtherThanThePlaceholder) {
  const Rect visible{0, 0, 1440, 900};
  struct Case {
    double aspect;
    double bezel;
    Size window;
  };
  // The bezel is a share of the screen's short side and is added on both sides. At 0.9 the screen
  // is 567 × 630 and the rim 0.028 × 567 = 15.88, so the window is 598.75 × 661.75, rounded to 599
  // × 662.
  const Case cases[] = {
      {0.9, 0.028, {599, 662}},
      {0.45, 0.028, {299, 646}},  // screen 283.5 × 630
      {2.1, 0.028, {887, 434}},   // screen 864 × 411.43: 60 % of the width
  };
  for (const auto& c : cases) {
    PhoneShape shape;
    shape.aspect = c.aspect;
    shape.bezel = c.bezel;
    EXPECT_EQ(Sizing::size(shape, Sizing::defaultShort(shape, visible), visible), c.window)
        << c.aspect;
  }
  // A short side too large for the area shrinks to 92 % of it; one of 0 grows to the minimum.
  PhoneShape square;
  // Aspect 1 without a bezel makes window and screen the same, so the results show the limits
  // alone: 0.92 × 900 = 828 above and 150 below.
  square.aspect = 1;
  square.bezel = 0;
  EXPECT_EQ(Sizing::size(square, 5000, visible), (Size{828, 828}));
  EXPECT_EQ(Sizing::size(square, 0, visible), (Size{150, 150}));
  // In an empty area 92 % is nothing, and the minimum wins over that upper limit.
  EXPECT_EQ(Sizing::size(square, 100, Rect{}), (Size{150, 150}));
}

TEST(PhoneFirstFrameTest, PlacementKeepsTheRightAndTopEdgesOfATooLargeWindow) {
  const Rect visible{0, 0, 1000, 800};
  EXPECT_EQ(Sizing::placed({1200, 500}, {500, 400}, visible), (Rect{-200, 150, 1200, 500}));
  EXPECT_EQ(Sizing::placed({500, 1000}, {500, 400}, visible), (Rect{250, 0, 500, 1000}));
  // Off on two sides at once: x comes in from −150 to 0, and y from 800 to 800 − 200 = 600.
  EXPECT_EQ(Sizing::placed({200, 200}, {-50, 900}, visible), (Rect{0, 600, 200, 200}));
  EXPECT_EQ(Sizing::placed({200, 200}, {500, 400}, visible), (Rect{400, 300, 200, 200}));
}

// The controller's window: the stored values of the last window, the primary screen's area, and
// moved fully into the area of the screen it lands on.
TEST(PhoneFirstFrameTest, TheWindowStartsThereAndInsideItsScreen) {
  struct Case {
    const char* what;
    std::optional<Rect> primary;
    const char* storedShort;
    const char* storedCenter;
    QRect frame;
  };
  const Case cases[] = {
      {"nothing stored", Rect{0, 0, 1000, 800}, nullptr, nullptr, {420, 106, 532, 588}},
      {"no screen", std::nullopt, nullptr, nullptr, {793, 119, 599, 662}},
      {"stored", Rect{0, 0, 1000, 800}, "300", "[300, 400]", {142, 225, 317, 350}},
      // Centred 0.5 points outside, then moved in.
      {"a centre 0.5 outside",
       Rect{0, 0, 1000, 800},
       nullptr,
       "[1000.5, 400]",
       {468, 106, 532, 588}},
      {"a centre 2 outside", Rect{0, 0, 1000, 800}, nullptr, "[1002, 400]", {420, 106, 532, 588}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case keeps one case's stored values from reaching the next.
    test::TempFolder folder;
    auto defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
    if (c.storedShort) defaults->set(std::string(Sizing::kShortKey), *json(c.storedShort));
    if (c.storedCenter) defaults->set(std::string(Sizing::kCenterKey), *json(c.storedCenter));

    // One queue serves as both the main and the video queue, and this test never runs it. What is
    // checked below must therefore be in place when make returns. The environment holds only a
    // plain pointer to it, so it is declared before the controller and outlives it.
    auto main = std::make_shared<test::ManualQueue>();
    auto video = PhoneVideo::make(main, main, std::make_shared<test::FakePhoneVideoLayer>());
    PhoneWindowController::Environment environment;
    environment.main = main.get();
    environment.defaults = defaults;
    environment.primaryArea = [&] { return c.primary; };
    // The point is ignored, as if there were a single screen, or none when the case has no area.
    environment.areaAt = [&](Point) { return c.primary; };
    auto controller = PhoneWindowController::make(video, {}, environment);
    // Window geometry is in whole points: the stored centre gives x = 300 − 317 / 2 = 141.5, which
    // becomes 142. The centre at 1000.5 would give 734.5, and moving the window in makes that 1000
    // − 532 = 468.
    EXPECT_EQ(controller->window().geometry(), c.frame);
    EXPECT_EQ(controller->target(), PhoneShape::initial());
    EXPECT_FALSE(*controller->model().pinned);
  }
}

}  // namespace
}  // namespace tessaranth::ui
