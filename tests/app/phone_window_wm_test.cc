// The phone window of the real program on a desktop with a window manager, driven by its phone
// command pipe and by XTest: a paired phone that shares its screen is shown in a window 48 points
// from the right edge of the screen with its picture inside the frame; the pipe's tap, typing and
// scroll and a real click reach the phone as touches and text; the pin button keeps the window
// above others and lets it go; Ctrl+W closes the window and stops the sharing. A phone that
// starts sharing by itself gets its window without the focus; a click on the frame never leaves
// the window on the pointer, a drag by it moves the window, also one the pipe makes up; the window
// manager's resizes keep the phone's shape.
//
// Every wait is bounded, and the host's output goes to a file, never to an unread pipe.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/phone_screen_control.h"
#include "phone/phone_msg.h"
#include "phonewindow/phone_frame_view.h"
#include "phonewindow/phone_tool_button.h"
#include "phonewindow/phone_toolbar.h"
#include "platform/aspect_hint.h"
#include "platform/x_screen_grabber.h"
#include "support/fake_phone.h"
#include "support/host_log.h"
#include "support/host_window_watch.h"
#include "support/phone_command_pipe.h"
#include "support/phone_frame_line.h"
#include "support/phone_window_host.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/video_clip.h"
#include "support/x_window_probe.h"
#include "wire/byte_reader.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

struct Touch {
  PhoneTouchAction action = PhoneTouchAction::cancel;
  float x = 0;
  float y = 0;
};

std::optional<Touch> touchOf(const FakePhone::Message& message) {
  if (message.type != MsgType::phoneTouch || message.payload.size() != 10) return std::nullopt;
  ByteReader reader(message.payload);
  Touch touch;
  const auto action = phoneTouchActionFromRaw(reader.u8());
  if (!action) return std::nullopt;
  touch.action = *action;
  reader.u8();
  touch.x = std::bit_cast<float>(reader.u32());
  touch.y = std::bit_cast<float>(reader.u32());
  return touch;
}

// The touches among the messages from index `from` on.
std::vector<Touch> touchesFrom(const std::vector<FakePhone::Message>& messages, std::size_t from) {
  std::vector<Touch> touches;
  for (std::size_t i = from; i < messages.size(); ++i) {
    if (auto touch = touchOf(messages[i])) touches.push_back(*touch);
  }
  return touches;
}

bool near(const Touch& touch, double x, double y, double tolerance = 0.02) {
  return std::abs(touch.x - x) <= tolerance && std::abs(touch.y - y) <= tolerance;
}

// One picture of the video tests' pattern at the phone's aspect (1080 × 2400 halved).
std::shared_ptr<const VideoClip> clip() {
  static const auto made =
      std::make_shared<const VideoClip>(encodeClip(VideoCodec::h264, 540, 1200, 1));
  return made;
}

PhoneWindowHost::Options hostOptions() {
  PhoneWindowHost::Options options;
  options.executable = TESSARANTH_EXECUTABLE;
  options.clip = clip();
  // It shares without a picture at first, so that the window first shows its placeholder.
  options.streams = false;
  return options;
}

class PhoneWindowWmTest : public ::testing::Test {
 protected:
  // Waits until the phone got messages after index `from` for which `done` holds.
  bool phoneGot(std::size_t from,
                const std::function<bool(const std::vector<FakePhone::Message>&)>& done,
                std::chrono::milliseconds timeout = 5s) {
    return host.phone->waitFor(
        [&](const std::vector<FakePhone::Message>& messages) {
          if (messages.size() < from) return false;
          return done(std::vector<FakePhone::Message>(messages.begin() + from, messages.end()));
        },
        timeout);
  }

  // The middle of the toolbar's pin button in root coordinates, from the toolbar's layout: a row
  // of buttons centred at the bottom of the screen, a divider after the fourth.
  static std::pair<int, int> pinButton(const PhoneFrameLine& frame, const XWindowFrame& area) {
    using ui::PhoneToolbar;
    using ui::PhoneToolButton;
    const double step = PhoneToolButton::kWidth + PhoneToolbar::kButtonSpacing;
    const double divider = 1 + 2 * PhoneToolbar::kDividerPadding;
    const double barWidth = int(PhoneToolbar::buttonCount) * PhoneToolButton::kWidth + divider +
                            int(PhoneToolbar::buttonCount) * PhoneToolbar::kButtonSpacing +
                            2 * PhoneToolbar::kBarPadding;
    const double barHeight = PhoneToolButton::kHeight + 2 * PhoneToolbar::kBarPadding;
    const double inset = std::max(ui::PhoneFrameView::kToolbarInset,
                                  0.45 * std::min(frame.radii[2], frame.radii[3]));
    const double centreX = frame.bezelLeft + frame.screenWidth / 2;
    const double barLeft = std::round(centreX - std::ceil(barWidth) / 2);
    const double barTop =
        std::round(frame.bezelTop + frame.screenHeight - std::ceil(barHeight) - inset);
    const double pinLeft = barLeft + PhoneToolbar::kBarPadding +
                           int(PhoneToolbar::Button::pin) * step + divider +
                           PhoneToolbar::kButtonSpacing;
    return {area.x + static_cast<int>(pinLeft + PhoneToolButton::kWidth / 2.0),
            area.y + static_cast<int>(barTop + barHeight / 2)};
  }

  // The window shown with the phone's picture, settled in the phone's shape: its number and frame.
  std::optional<std::pair<std::uint32_t, PhoneFrameLine>> showPicture(std::string& failure) {
    const auto shown = host.show();
    if (!std::holds_alternative<std::uint32_t>(shown)) {
      failure = std::get<std::string>(shown);
      return std::nullopt;
    }
    const std::uint32_t window = std::get<std::uint32_t>(shown);
    host.phone->setScript(FakePhone::Script());
    host.phone->sendConfig();
    host.phone->stream(100ms);
    auto frame = commands.settledFrame(
        [&] { return probe.viewable(window) ? probe.clientArea(window) : std::nullopt; }, 10s,
        [](const PhoneFrameLine& f) {
          return std::abs(f.screenWidth / f.screenHeight - 540.0 / 1200.0) < 0.01;
        });
    if (!frame) {
      failure = "the window never took the phone's shape";
      return std::nullopt;
    }
    return std::make_pair(window, *frame);
  }

  // A touch down and up reached the phone from index `from` on: the program has handled every
  // pointer event before the click that made it.
  bool tapped(std::size_t from) {
    return phoneGot(from, [](const auto& messages) {
      const auto touches = touchesFrom(messages, 0);
      return touches.size() >= 2 && touches.front().action == PhoneTouchAction::down &&
             touches.back().action == PhoneTouchAction::up;
    });
  }

  WmDisplayLock lock_;
  PhoneWindowHost host{hostOptions()};
  PhoneCommandPipe& commands = host.commands;
  HostLog& log = host.log;
  XWindowProbe probe{testWmDisplay()};
};

TEST_F(PhoneWindowWmTest, ShowsThePhoneTakesInputPinsAndClosesWithCtrlW) {
  const auto shown = host.show();
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(shown)) << std::get<std::string>(shown) << "\n"
                                                            << log.text();
  const std::uint32_t window = std::get<std::uint32_t>(shown);
  FakePhone& phone = *host.phone;

  // The placeholder's window is placed 48 points from the right edge of the screen (the work
  // area of openbox without panels), vertically centred.
  const auto root = probe.clientArea(probe.root());
  ASSERT_TRUE(root);
  const auto areaNow = [&] {
    return probe.viewable(window) ? probe.clientArea(window) : std::nullopt;
  };
  auto frame = commands.settledFrame(areaNow, 10s);
  ASSERT_TRUE(frame) << "no steady frame line\n" << log.text();
  auto area = probe.clientArea(window);
  ASSERT_TRUE(area);
  EXPECT_NEAR(root->width - (area->x + area->width), 48, 1)
      << area->x << "," << area->y << " " << area->width << "x" << area->height;
  EXPECT_NEAR(area->y + area->height / 2.0, root->height / 2.0, 1);
  const double centreX = area->x + area->width / 2.0;
  const double centreY = area->y + area->height / 2.0;

  // The picture's shape comes with its configuration: the window morphs to the phone's
  // proportions around the same centre.
  phone.setScript(FakePhone::Script());
  phone.sendConfig();
  // The clip is one key frame, sent again and again: whatever frame is on screen shows it.
  phone.stream(100ms);
  frame = commands.settledFrame(areaNow, 10s, [](const PhoneFrameLine& f) {
    return std::abs(f.screenWidth / f.screenHeight - 540.0 / 1200.0) < 0.01;
  });
  ASSERT_TRUE(frame) << "the window never took the phone's shape\n" << log.text();
  area = probe.clientArea(window);
  ASSERT_TRUE(area);
  EXPECT_NEAR(area->x + area->width / 2.0, centreX, 1);
  EXPECT_NEAR(area->y + area->height / 2.0, centreY, 1);

  // The pattern in the phone's screen (another picture of the pattern scores about 9 dB).
  const XRect screen = frame->screenOn(*area);
  auto grabber = wmScreenGrabber();
  double quality = 0;
  XWindowProbe::waitFor(
      [&] {
        quality = frame->screenPsnr(*grabber, *area, clip()->sources.front());
        return quality >= 35;
      },
      10s);
  EXPECT_GE(quality, 35) << "the picture in the phone's screen is not the phone's";

  // The pipe's tap lands at its place on the screen, down then up.
  std::size_t from = phone.messages().size();
  commands.command("tap 0.25 0.75");
  EXPECT_TRUE(phoneGot(from, [](const auto& messages) {
    const auto touches = touchesFrom(messages, 0);
    return touches.size() >= 2 && touches[0].action == PhoneTouchAction::down &&
           near(touches[0], 0.25, 0.75) && touches.back().action == PhoneTouchAction::up;
  })) << "no tap at (0.25, 0.75)";

  // Typing sends the characters as text; a scroll of five lines drags from the middle.
  from = phone.messages().size();
  commands.command("type hi");
  EXPECT_TRUE(phoneGot(from, [](const auto& messages) {
    std::vector<Bytes> texts;
    for (const auto& message : messages) {
      if (message.type == MsgType::phoneText) texts.push_back(message.payload);
    }
    return texts == std::vector<Bytes>{PhoneMsg::text("h", false), PhoneMsg::text("i", false)};
  })) << "no \"h\" and \"i\"";
  from = phone.messages().size();
  commands.command("scroll 5 lines");
  EXPECT_TRUE(phoneGot(from, [](const auto& messages) {
    const auto touches = touchesFrom(messages, 0);
    return touches.size() >= 3 && touches[0].action == PhoneTouchAction::down &&
           near(touches[0], 0.5, 0.5) && touches[1].action == PhoneTouchAction::move &&
           touches[1].y > 0.5 && touches.back().action == PhoneTouchAction::up;
  })) << "no drag from the middle";

  // A real click in the screen is a touch there.
  from = phone.messages().size();
  probe.click(screen.x + screen.width / 2, screen.y + screen.height * 3 / 10);
  EXPECT_TRUE(phoneGot(from, [](const auto& messages) {
    const auto touches = touchesFrom(messages, 0);
    return touches.size() >= 2 && touches[0].action == PhoneTouchAction::down &&
           near(touches[0], 0.5, 0.3) && touches.back().action == PhoneTouchAction::up;
  })) << "no touch from the click";

  // The toolbar's pin keeps the window above the others, and a second click lets it go.
  const auto [pinX, pinY] = pinButton(*frame, *area);
  const std::uint32_t above = probe.atom("_NET_WM_STATE_ABOVE");
  const auto pinned = [&] {
    const auto states = probe.items(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), above) != states.end();
  };
  EXPECT_FALSE(pinned());
  // The first click waits for the toolbar to fade in under the pointer.
  probe.click(pinX, pinY, 1, 600ms);
  EXPECT_TRUE(XWindowProbe::waitFor(pinned, 5s)) << "not pinned";
  probe.click(pinX, pinY);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return !pinned(); }, 5s)) << "still pinned";

  // Ctrl+W in the window closes it, and the phone is told to stop.
  probe.sendToRoot(window, "_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return probe.inputFocus() == window; }, 5s));
  from = phone.messages().size();
  probe.typeKey(probe.keycodeOf(0x77 /* w */), {probe.keycodeOf(0xffe3 /* Control_L */)});
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return !probe.viewable(window); }, 5s))
      << "the window stayed";
  EXPECT_TRUE(phoneGot(from, [](const auto& messages) {
    for (const auto& message : messages) {
      if (message.type == MsgType::phoneShare && message.payload == PhoneScreenControl::shareStop())
        return true;
    }
    return false;
  })) << "the phone was not told to stop";

  const std::optional<int> status = host.quit();
  ASSERT_TRUE(status) << "the host did not end within 10 s of SIGTERM\n" << log.text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log.text();
}

TEST_F(PhoneWindowWmTest, AClickOnTheFrameLeavesTheWindowWhereItIsAndADragMovesIt) {
  std::string failure;
  const auto shown = showPicture(failure);
  ASSERT_TRUE(shown) << failure << "\n" << log.text();
  // Plain names: lambdas below capture them.
  const std::uint32_t window = shown->first;
  const PhoneFrameLine& frame = shown->second;
  const auto before = probe.clientArea(window);
  ASSERT_TRUE(before);
  const XRect screen = frame.screenOn(*before);
  // On the left bezel, halfway down: clear of the resize corners and of the picture.
  const int bezelX = before->x + static_cast<int>(frame.bezelLeft) - 4;
  const int middleY = before->y + static_cast<int>(before->height) / 2;
  ASSERT_GT(frame.bezelLeft, 6);
  const int pictureX = screen.x + screen.width / 2;
  const int pictureY = screen.y + screen.height / 3;

  // The picture, then the frame, clicked without a drag; then the pointer goes elsewhere.
  std::size_t from = host.phone->messages().size();
  probe.click(pictureX, pictureY);
  ASSERT_TRUE(tapped(from)) << "no touch from the first click";
  probe.click(bezelX, middleY, 1, 50ms);
  for (int step = 1; step <= 10; ++step) probe.pointTo(bezelX + 15 * step, middleY + 10 * step);
  from = host.phone->messages().size();
  probe.click(pictureX, pictureY);
  // A window manager still moving the window would have taken this click.
  EXPECT_TRUE(tapped(from)) << "the click after the frame's reached no phone";
  auto after = probe.clientArea(window);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->x, before->x);
  EXPECT_EQ(after->y, before->y);

  // A drag by the frame moves the window with the pointer, and it stays after the release.
  probe.pointTo(bezelX, middleY);
  probe.pressButton();
  for (int step = 1; step <= 40; ++step) probe.pointTo(bezelX - 2 * step, middleY + step);
  // The manager's move starts from where the pointer is when the program asks for it, a few
  // steps into the drag on a loaded machine: the window follows most of the way, never further.
  // The button stays down until it has.
  const int movedX = before->x - 80, movedY = before->y + 40;
  int nudge = 0;
  const bool followed = XWindowProbe::waitFor(
      [&] {
        // A manager moves the window on the pointer's motions after it took the pointer.
        probe.pointTo(bezelX - 80 + (nudge++ % 2), middleY + 40);
        after = probe.clientArea(window);
        return after && after->x <= before->x - 40 && after->x >= movedX - 6 &&
               after->y >= before->y + 20 && after->y <= movedY + 6;
      },
      5s);
  probe.releaseButton();
  EXPECT_TRUE(followed) << "the window did not follow the drag: at " << (after ? after->x : -1)
                        << "," << (after ? after->y : -1) << ", wanted about " << movedX << ","
                        << movedY;
  // The manager ends its move when it reads the release; motions sent before then would be read
  // with the move's own (it takes the latest of the motions waiting) and carry the window on.
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return probe.pointerFree(); }, 10s))
      << "the window manager kept the pointer after the release";
  const XWindowFrame dropped = *probe.clientArea(window);
  for (int step = 1; step <= 10; ++step) probe.pointTo(bezelX + 20 * step, middleY - 10 * step);
  const XRect movedScreen = frame.screenOn(dropped);
  from = host.phone->messages().size();
  probe.click(movedScreen.x + movedScreen.width / 2, movedScreen.y + movedScreen.height / 3);
  EXPECT_TRUE(tapped(from)) << "the click after the drag reached no phone";
  after = probe.clientArea(window);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->x, dropped.x);
  EXPECT_EQ(after->y, dropped.y);
}

TEST_F(PhoneWindowWmTest, AScriptedDragByTheFrameMovesTheWindow) {
  std::string failure;
  const auto shown = showPicture(failure);
  ASSERT_TRUE(shown) << failure << "\n" << log.text();
  const std::uint32_t window = shown->first;
  const PhoneFrameLine& frame = shown->second;
  const auto before = probe.clientArea(window);
  ASSERT_TRUE(before);
  ASSERT_GT(frame.bezelLeft, 6);
  // From the left bezel, halfway down, 75 points left and 30 down: the pipe's pointer is made
  // up, so the window manager's move (which follows X's pointer) cannot carry the window.
  const double fromX = -4 / frame.screenWidth;
  const double toX = (-75 - 4) / frame.screenWidth;
  const double toY = 0.5 + 30 / frame.screenHeight;
  ASSERT_TRUE(commands.command("drag " + std::to_string(fromX) + " 0.5 " + std::to_string(toX) +
                               " " + std::to_string(toY) + " 200"));
  std::optional<XWindowFrame> after;
  const bool moved = XWindowProbe::waitFor(
      [&] {
        after = probe.clientArea(window);
        return after && std::abs(after->x - (before->x - 75)) <= 2 &&
               std::abs(after->y - (before->y + 30)) <= 2;
      },
      10s);
  EXPECT_TRUE(moved) << "the window did not follow the scripted drag: at "
                     << (after ? after->x : -1) << "," << (after ? after->y : -1)
                     << ", wanted about " << before->x - 75 << "," << before->y + 30 << "\n"
                     << log.text();
  // It stays there: nothing holds the pointer, and a later line does not carry it on.
  EXPECT_TRUE(probe.pointerFree());
  const std::size_t from = host.phone->messages().size();
  ASSERT_TRUE(commands.command("tap"));
  EXPECT_TRUE(tapped(from)) << "the tap after the drag reached no phone";
  after = probe.clientArea(window);
  ASSERT_TRUE(after);
  EXPECT_NEAR(after->x, before->x - 75, 2);
  EXPECT_NEAR(after->y, before->y + 30, 2);
}

TEST_F(PhoneWindowWmTest, TheWindowManagersResizeKeepsThePhonesShape) {
  std::string failure;
  const auto shown = showPicture(failure);
  ASSERT_TRUE(shown) << failure << "\n" << log.text();
  // Plain names: lambdas below capture them.
  const std::uint32_t window = shown->first;
  const PhoneFrameLine& frame = shown->second;
  const auto before = probe.clientArea(window);
  ASSERT_TRUE(before);

  // The lock: the phone's body (its screen and the bezel around it, which fills the window), over
  // what the window holds beyond it.
  const auto hints = probe.items(window, "WM_NORMAL_HINTS");
  ASSERT_GE(hints.size(), AspectHint::kWords);
  const std::uint32_t lock = AspectHint::kPAspect | AspectHint::kPBaseSize;
  EXPECT_EQ(hints[0] & lock, lock);
  const double bezel = (frame.windowWidth - frame.screenWidth) / 2;
  EXPECT_NEAR(bezel, frame.bezelLeft, 1);
  EXPECT_NEAR(double(hints[AspectHint::kMinAspect]) / hints[AspectHint::kMinAspect + 1],
              (frame.screenWidth + 2 * bezel) / (frame.screenHeight + 2 * bezel), 0.005);
  EXPECT_EQ(hints[AspectHint::kMinAspect], hints[AspectHint::kMaxAspect]);
  EXPECT_EQ(hints[AspectHint::kMinAspect + 1], hints[AspectHint::kMaxAspect + 1]);
  EXPECT_LE(hints[AspectHint::kBase], 1u);
  EXPECT_LE(hints[AspectHint::kBase + 1], 1u);

  // Asked for a wider window of the same height, the manager keeps the shape.
  const std::uint32_t flags = (1u << 10) | (1u << 11) | (2u << 12);  // width, height; a pager
  probe.sendToRoot(window, "_NET_MOVERESIZE_WINDOW",
                   {flags, 0, 0, static_cast<std::uint32_t>(before->width + 200),
                    static_cast<std::uint32_t>(before->height)});
  std::optional<XWindowFrame> after;
  ASSERT_TRUE(XWindowProbe::waitFor(
      [&] {
        after = probe.clientArea(window);
        return after && (after->width != before->width || after->height != before->height);
      },
      5s))
      << "the window manager did not resize the window";
  const auto resized = commands.settledFrame([&] { return probe.clientArea(window); }, 10s);
  ASSERT_TRUE(resized) << log.text();
  // The screen keeps the phone's shape, and the window holds the body with no room around it:
  // as much beside the screen as above and below it, the bezel all round.
  EXPECT_NEAR(resized->screenWidth / resized->screenHeight, 540.0 / 1200.0, 0.01);
  const double sideWidth = resized->windowWidth - resized->screenWidth;
  const double sideHeight = resized->windowHeight - resized->screenHeight;
  EXPECT_NEAR(sideWidth, sideHeight, 2)
      << "the frame floats in the resized window: " << resized->windowWidth << "x"
      << resized->windowHeight;
  EXPECT_GT(resized->screenWidth, frame.screenWidth + 20) << "the screen did not grow";
}

TEST_F(PhoneWindowWmTest, ARememberedFrameLargerThanTheScreenComesBackInsideIt) {
  // A size and place remembered on a larger screen, shown at scale 2: the 1920 x 1080 screen is
  // 960 x 540 points.
  const std::filesystem::path support = host.rig.home / "support";
  std::filesystem::create_directories(support);
  std::ofstream(support / "defaults.json")
      << R"({"phoneWindow.short": 2000, "phoneWindow.center": [-900, 2400]})";
  setenv("QT_SCALE_FACTOR", "2", 1);
  const auto shown = host.show();
  unsetenv("QT_SCALE_FACTOR");
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(shown)) << std::get<std::string>(shown) << "\n"
                                                            << log.text();
  const std::uint32_t window = std::get<std::uint32_t>(shown);
  const auto root = probe.clientArea(probe.root());
  ASSERT_TRUE(root);
  const std::vector<std::uint32_t> work = probe.items(probe.root(), "_NET_WORKAREA");
  const XRect available = work.size() >= 4
                              ? XRect{int(work[0]), int(work[1]), int(work[2]), int(work[3])}
                              : XRect{0, 0, root->width, root->height};
  std::optional<XWindowFrame> area;
  const bool inside = XWindowProbe::waitFor(
      [&] {
        area = probe.viewable(window) ? probe.clientArea(window) : std::nullopt;
        return area && area->x >= available.x && area->y >= available.y &&
               area->x + area->width <= available.x + available.width &&
               area->y + area->height <= available.y + available.height;
      },
      10s);
  EXPECT_TRUE(inside) << (area
                              ? std::to_string(area->x) + "," + std::to_string(area->y) + " " +
                                    std::to_string(area->width) + "x" + std::to_string(area->height)
                              : std::string("never seen"))
                      << " in " << available.width << "x" << available.height << "\n"
                      << log.text();
}

TEST_F(PhoneWindowWmTest, TheWindowHoldsStillAndItsLockKeepsOneShapeAtEverySize) {
  std::string failure;
  const auto shown = showPicture(failure);
  ASSERT_TRUE(shown) << failure << "\n" << log.text();
  const std::uint32_t window = shown->first;
  const auto aspectWords = [&] {
    const auto hints = probe.items(window, "WM_NORMAL_HINTS");
    return hints.size() >= AspectHint::kWords
               ? std::vector<std::uint32_t>(hints.begin() + AspectHint::kMinAspect,
                                            hints.begin() + AspectHint::kMinAspect + 4)
               : std::vector<std::uint32_t>();
  };
  const std::vector<std::uint32_t> lock = aspectWords();
  ASSERT_FALSE(lock.empty());

  // Shown and streaming, the window keeps its size: the lock it gives the window manager is
  // already met, so the manager has nothing to change (a lock read off the window's own rounded
  // size had the two resize it by a pixel back and forth, each time repainting it whole).
  const auto before = probe.clientArea(window);
  ASSERT_TRUE(before);
  std::optional<XWindowFrame> moved;
  const bool resized = XWindowProbe::waitFor(
      [&] {
        moved = probe.clientArea(window);
        return !moved || moved->width != before->width || moved->height != before->height;
      },
      1500ms);
  EXPECT_FALSE(resized) << before->width << "x" << before->height << " became "
                        << (moved
                                ? std::to_string(moved->width) + "x" + std::to_string(moved->height)
                                : std::string("unreadable"));

  // At another size the lock is the same one.
  const std::uint32_t flags = (1u << 10) | (1u << 11) | (2u << 12);  // width, height; a pager
  probe.sendToRoot(window, "_NET_MOVERESIZE_WINDOW",
                   {flags, 0, 0, static_cast<std::uint32_t>(before->width - 57),
                    static_cast<std::uint32_t>(before->height - 101)});
  ASSERT_TRUE(XWindowProbe::waitFor(
      [&] {
        const auto now = probe.clientArea(window);
        return now && now->height != before->height;
      },
      5s))
      << "the window manager did not resize the window";
  ASSERT_TRUE(commands.settledFrame([&] { return probe.clientArea(window); }, 10s)) << log.text();
  EXPECT_EQ(aspectWords(), lock);
}

TEST(PhoneWindowFocusWmTest, APhoneThatStartsByItselfLeavesTheFocusWhereItIs) {
  WmDisplayLock lock;
  XWindowProbe probe(testWmDisplay());
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const std::uint32_t terminal = helper.newWindow("title=Terminal size=400x300");
  const auto activeWindow = [&]() -> std::uint32_t {
    const auto items = probe.items(probe.root(), "_NET_ACTIVE_WINDOW");
    return items.empty() ? 0 : items.front();
  };
  PhoneWindowHost::Options options = hostOptions();
  options.streams = true;
  options.startsItself = true;
  bool wasActive = false;
  options.beforeSharing = [&] {
    // The user works in another program's window when the phone starts.
    probe.sendToRoot(terminal, "_NET_ACTIVE_WINDOW", {2, 0, 0, 0, 0});
    wasActive = XWindowProbe::waitFor(
        [&] { return activeWindow() == terminal && probe.inputFocus() == terminal; }, 5s);
  };
  PhoneWindowHost host(options);
  const auto shown = host.show();
  ASSERT_TRUE(std::holds_alternative<std::uint32_t>(shown)) << std::get<std::string>(shown) << "\n"
                                                            << host.log.text();
  ASSERT_TRUE(wasActive) << "the terminal never became active";
  const std::uint32_t window = std::get<std::uint32_t>(shown);
  // Mapped and laid out with its picture: the window manager has long decided on the focus.
  const auto frame = host.commands.settledFrame(
      [&] { return probe.viewable(window) ? probe.clientArea(window) : std::nullopt; }, 10s);
  ASSERT_TRUE(frame) << host.log.text();
  EXPECT_EQ(activeWindow(), terminal);
  EXPECT_EQ(probe.inputFocus(), terminal);

  // What is typed goes to the terminal, not to the phone.
  const std::size_t from = host.phone->messages().size();
  const int l = probe.keycodeOf(0x6c /* l */), s = probe.keycodeOf(0x73 /* s */);
  probe.typeKey(l);
  probe.typeKey(s);
  EXPECT_TRUE(
      helper.waitForLine("key " + std::to_string(terminal) + " " + std::to_string(s) + " 0", 5s))
      << "the terminal did not get the typing";
  const auto messages = host.phone->messages();
  for (std::size_t i = from; i < messages.size(); ++i)
    EXPECT_NE(messages[i].type, MsgType::phoneText) << "the typing reached the phone";
}

}  // namespace
}  // namespace tessaranth::test
