/*
 * Checks the text commands that drive the phone view from a script. Each run handles one line;
 * some effects come at once, others as rig.main is advanced, and they show up as messages in
 * rig.sent, as hover in the model, as window movement or as log lines. The driver is a temporary
 * that ends with run, so glides and delayed releases have to go on without it.
 */
#include "phonewindow/phone_input_driver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <string>
#include <vector>

#include "phone_window_checks.h"
#include "phonewindow/phone_frame_input.h"
#include "phonewindow/phone_frame_view.h"

namespace tessaranth::ui {
namespace {

using testing::FrameViewRig;
using Sent = std::vector<std::pair<MsgType, Bytes>>;
using T = PhoneTouchAction;

std::pair<MsgType, Bytes> touch(T action, double x, double y) {
  return {MsgType::phoneTouch,
          PhoneMsg::touch(action, 0, static_cast<float>(x), static_cast<float>(y))};
}
std::pair<MsgType, Bytes> text(const std::string& typed, bool paste = false) {
  return {MsgType::phoneText, PhoneMsg::text(typed, paste)};
}
std::pair<MsgType, Bytes> nav(std::uint8_t button) { return {MsgType::phoneNav, Bytes{button}}; }

// The frame view inside a window of its own, live, with the lines it logs.
class PhoneInputDriverTest : public ::testing::Test {
 protected:
  PhoneInputDriverTest() {
    rig.view.setParent(&window);
    rig.model.screen = PhoneScreen(PhoneScreen::Kind::sharing);
    rig.model.linked = true;
  }
  void run(const std::string& line) {
    PhoneInputDriver(rig.view, *rig.main, [this](const std::string& logged) {
      logs.push_back(logged);
    }).run(line);
  }
  std::size_t count(T action) const {
    std::size_t n = 0;
    for (const auto& [type, payload] : rig.sent) {
      if (type == MsgType::phoneTouch && payload[0] == static_cast<std::uint8_t>(action)) ++n;
    }
    return n;
  }

  // Declared before rig so that it is destroyed after it. The view has to leave its parent first,
  // because a QWidget's destructor deletes the children it still has.
  QWidget window;
  FrameViewRig rig;
  std::vector<std::string> logs;
};

TEST_F(PhoneInputDriverTest, TapPressesAndReleasesAfterSixtyMilliseconds) {
  run("tap");
  EXPECT_EQ(rig.sent, (Sent{touch(T::down, 0.5, 0.5)}));
  rig.main->advance(std::chrono::milliseconds(59));
  EXPECT_EQ(rig.sent.size(), 1u);
  rig.main->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.sent, (Sent{touch(T::down, 0.5, 0.5), touch(T::up, 0.5, 0.5)}));
  rig.sent.clear();
  // The 9 after the two coordinates is ignored; the release still comes at 60 ms.
  run("tap 0.25 0.75 9");
  rig.main->advance(std::chrono::milliseconds(60));
  EXPECT_EQ(rig.sent, (Sent{touch(T::down, 0.25, 0.75), touch(T::up, 0.25, 0.75)}));
}

TEST_F(PhoneInputDriverTest, DragsGlideInEightMillisecondSteps) {
  const struct {
    const char* line;
    // The number of moves is the time divided by 8 ms, rounded down: 300 / 8 = 37.5 gives 37, and
    // 15000 / 8 gives 1875. The negative time counts as none, yet still gives two moves. With no
    // time in the line the drag takes 300 ms.
    std::size_t steps;
    Duration takes;
  } cases[] = {
      {"drag 0.5 0.8 0.5 0.2", 37, std::chrono::milliseconds(300)},
      {"drag 0.5 0.8 0.5 0.2 16", 2, std::chrono::milliseconds(16)},
      {"drag 0.5 0.8 0.5 0.2 -5", 2, Duration::zero()},
      {"drag 0.5 0.8 0.5 0.2 15000", 1875, std::chrono::seconds(15)},
  };
  for (const auto& c : cases) {
    rig.sent.clear();
    run(c.line);
    ASSERT_EQ(rig.sent.front(), touch(T::down, 0.5, 0.8)) << c.line;
    if (c.takes > Duration::zero()) {
      rig.main->advance(c.takes - std::chrono::microseconds(1));
      EXPECT_EQ(count(T::up), 0u) << c.line;
    }
    rig.main->advance(std::chrono::microseconds(1));
    EXPECT_EQ(count(T::move), c.steps) << c.line;
    EXPECT_EQ(rig.sent.back(), touch(T::up, 0.5, 0.2)) << c.line;
    EXPECT_EQ(rig.sent[rig.sent.size() - 2], touch(T::move, 0.5, 0.2)) << c.line;
  }
}

TEST_F(PhoneInputDriverTest, KeysTextNavigationAndHover) {
  QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
  // One space ends the command word, so a second one is typed. A missing or unknown nav name gives
  // 1, the same as rclick. For scroll, five notches of 28 points move the finger down by 140 / 421
  // ≈ 0.3325, and the word after the number is ignored.
  const struct {
    const char* line;
    Sent expected;
  } cases[] = {
      {"type hi there",
       {text("h"), text("i"), text(" "), text("t"), text("h"), text("e"), text("r"), text("e")}},
      {"type", {}},
      {"type  x", {text(" "), text("x")}},
      {"key 9 v cmd", {text("clip", true)}},
      {"key 9 cmd v", {}},  // the characters are "cmd"'s place: none, and Command-9 means nothing
      {"key 36",
       {{MsgType::phoneKey, PhoneMsg::key(66, true, 0)},
        {MsgType::phoneKey, PhoneMsg::key(66, false, 0)}}},
      {"paste", {text("clip", true)}},
      {"pastetext two  words", {text("two  words", true)}},
      {"nav", {nav(1)}},
      {"nav sideways", {nav(1)}},
      {"nav home", {nav(2)}},
      {"nav lock", {nav(6)}},
      {"rclick", {nav(1)}},
      {"scroll 5 lines", {touch(T::down, 0.5, 0.5), touch(T::move, 0.5, 0.5 + 5 * 28 / 421.0)}},
  };
  for (const auto& c : cases) {
    rig.sent.clear();
    // Lifts a finger that an earlier row left down; the second clear drops the cancel that this
    // sends.
    rig.view.releaseTouches();
    rig.sent.clear();
    run(c.line);
    EXPECT_EQ(rig.sent, c.expected) << c.line;
  }

  const struct {
    const char* line;
    bool hover;
  } hovers[] = {{"hover", true}, {"hover off", false}, {"hover OFF", true}, {"hover x", true}};
  // The rows follow one another on one view, so "hover OFF" has to turn the hover back on, which
  // shows that off is matched with its case. The second of waiting covers the half-second delay
  // before a hover ends.
  for (const auto& h : hovers) {
    run(h.line);
    rig.main->advance(std::chrono::seconds(1));
    EXPECT_EQ(*rig.model.hover, h.hover) << h.line;
  }
}

TEST_F(PhoneInputDriverTest, WhileNotLiveOnlyNavAndPasteTextSend) {
  // The screen still says sharing; losing the link is enough to end being live.
  rig.model.linked = false;
  for (const char* line : {"tap", "rclick", "scroll", "type a", "key 36"}) {
    run(line);
    rig.main->advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(rig.sent.empty()) << line;
  }
  run("nav home");
  run("pastetext hi");
  EXPECT_EQ(rig.sent, (Sent{nav(2), text("hi", true)}));
}

TEST_F(PhoneInputDriverTest, UnknownBadAndFrameLines) {
  run("TAP");
  run("drag 0.5 0.5 0.5 0.5 inf");
  run("drag 0.5 0.5 0.5 0.5 1e300");
  run("scroll 2147483648");
  run("key 65536");
  run("key -1");
  run("frame");
  EXPECT_TRUE(rig.sent.empty());
  // Lines with a refused value send nothing, not even the down of a drag, and are logged whole. In
  // the frame line the first aspect is that of the laid-out screen, 379 / 421 ≈ 0.9002, beside the
  // shape's own 0.9.
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "phone debug: unknown TAP",
                      "phone debug: bad value drag 0.5 0.5 0.5 0.5 inf",
                      "phone debug: bad value drag 0.5 0.5 0.5 0.5 1e300",
                      "phone debug: bad value scroll 2147483648",
                      "phone debug: bad value key 65536",
                      "phone debug: bad value key -1",
                      "phone frame: window 400.0\u00d7800.0, screen 379.00\u00d7421.00 (aspect "
                      "0.9002, shape 0.9000), bezel l/t/r/b 10.50/189.50/10.50/189.50, radii "
                      "11.4/11.4/11.4/11.4, hinge none, cutouts 0",
                  }));
}

TEST_F(PhoneInputDriverTest, ValuesAreCheckedInTheUnitsTheyBecome) {
  // The screen area is 379 × 421 at (10.5, 189.5); the step timer counts nanoseconds and waits at
  // most a quarter of its clock's range, 2305843009213.69 ms.
  const struct {
    const char* line;
    bool refused;
  } cases[] = {
      {"drag 0.5 0.5 0.5 0.5 2305843009213", false},
      {"drag 0.5 0.5 0.5 0.5 2305843009214", true},
      // Within the eighth's 64 bits, beyond the timer's nanoseconds.
      {"drag 0.5 0.5 0.5 0.5 9.3e12", true},
      {"drag 0.5 0.5 0.5 0.5 7.3e19", true},
      {"drag 0.5 0.5 0.5 0.5 -2305843009213", false},
      {"drag 0.5 0.5 0.5 0.5 -1e300", true},
      {"drag 0.5 0.5 0.5 0.5 nan", true},
      // A point within Qt's largest side of the view's origin, and one beyond.
      {"tap 44000 0.5", false},
      {"tap 45000 0.5", true},
      {"down 0.5 -39000", false},
      {"move 0.5 -40000", true},
      {"up 1e300 0.5", true},
      {"rclick 0.5 1e20", true},
      {"drag 0.5 0.5 -45000 0.5", true},
      {"scroll 2147483647", false},
      {"scroll -2147483648", false},
      {"scroll 2147483648", true},
      {"scroll -2147483649", true},
      {"key 65535", false},
      {"key 65536", true},
      {"key -1", true},
  };
  for (const auto& c : cases) {
    logs.clear();
    run(c.line);
    EXPECT_EQ(logs, c.refused
                        ? std::vector<std::string>{std::string("phone debug: bad value ") + c.line}
                        : std::vector<std::string>{})
        << c.line;
  }
}

TEST_F(PhoneInputDriverTest, LinesEnterTheLogCleaned) {
  // Control characters are replaced one by one with U+FFFD, while the printable rest of an escape
  // sequence stays.
  run("FOO\x1b[31mX\r");
  run("drag 0.5 0.5 0.5 0.5 inf \x1b[0m");
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "phone debug: unknown FOO\uFFFD[31mX\uFFFD",
                      "phone debug: bad value drag 0.5 0.5 0.5 0.5 inf \uFFFD[0m",
                  }));
}

TEST_F(PhoneInputDriverTest, AScriptedDragByTheFrameMovesTheWindowByItsOwnMotion) {
  window.move(200, 100);
  // From the left bezel, halfway down, to 30 % across the screen area and 10 % further down:
  // 121.28 by 42.1 points, however the window moves on the way.
  run("drag -0.02 0.5 0.3 0.6 100");
  rig.main->advance(std::chrono::milliseconds(100));
  EXPECT_EQ(window.pos(), QPoint(200 + 121, 100 + 42));
  // A drag on the frame belongs to the window, so no finger may reach the phone.
  EXPECT_EQ(count(T::down), 0u);
  // Another drag starts afresh from where the window is.
  run("drag -0.02 0.5 -0.1 0.5 50");
  rig.main->advance(std::chrono::milliseconds(50));
  // From −0.02 to −0.1 is −0.08 × 379 = −30.32 points, so the window goes back by 30 and keeps its
  // height on the desktop.
  EXPECT_EQ(window.pos(), QPoint(200 + 121 - 30, 100 + 42));
  EXPECT_TRUE(logs.empty());
}

TEST_F(PhoneInputDriverTest, AViewOutsideAWindowIgnoresCommands) {
  // Without a window around the view even an unknown command is dropped, not logged.
  rig.view.setParent(nullptr);
  run("nav home");
  run("TAP");
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace tessaranth::ui
