// The phone window in this process, mapped on the window-manager display (Qt on xcb) and driven
// by real clicks and keys through XTest: a click anywhere on the lock card keeps the keyboard in
// its entry, and the PIN typed after it never reaches the hidden phone; the window manager's
// resizes never make the window taller than the screen's available area.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "phonewindow/phone_frame_view.h"
#include "phonewindow/phone_lock_card.h"
#include "phonewindow/phone_status_card.h"
#include "phonewindow/phone_window_controller.h"
#include "support/fake_phone_video_layer.h"
#include "support/manual_queue.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/x_window_probe.h"
#include "ui/line_limited_label.h"
#include "ui/vem_button.h"
#include "wire/user_defaults.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using Kind = PhoneScreen::Kind;
using Unlock = std::pair<std::optional<std::string>, bool>;

// The window controller with its real overlays over a recording send, shown on the display.
class PhoneWindowWmTest : public ::testing::Test {
 protected:
  PhoneWindowWmTest() {
    PhoneWindowController::Environment environment =
        PhoneWindowController::environment(*main, nullptr);
    environment.canRemember = [] { return true; };
    controller = PhoneWindowController::make(
        video, [this](MsgType type, Bytes payload) { sent.emplace_back(type, std::move(payload)); },
        environment);
    controller->onUnlock = [this](std::optional<std::string> secret, bool remember) {
      unlocks.emplace_back(std::move(secret), remember);
    };
  }
  ~PhoneWindowWmTest() override { controller.reset(); }

  // Lets Qt and the main queue run until `done` holds; false after `timeout`.
  bool settle(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    return QTest::qWaitFor(
        [&] {
          main->runUntilIdle();
          return done();
        },
        static_cast<int>(timeout.count()));
  }
  // Shown, active and laid out; false when the window manager never gave it the focus.
  bool shown() {
    controller->show(true);
    return QTest::qWaitForWindowActive(&controller->window(), 5000) &&
           settle([&] { return probe.inputFocus() == controller->windowNumber(); });
  }
  // The window's place on the screen, as the server has it.
  std::optional<XWindowFrame> area() {
    return probe.clientArea(static_cast<std::uint32_t>(controller->windowNumber()));
  }
  // The same as a rectangle.
  std::optional<QRect> frameRect() {
    const auto frame = area();
    if (!frame) return std::nullopt;
    return QRect(frame->x, frame->y, frame->width, frame->height);
  }
  // The work area the window manager gives windows.
  QRect managersWorkArea() {
    const std::vector<std::uint32_t> work = probe.items(probe.root(), "_NET_WORKAREA");
    EXPECT_GE(work.size(), 4u);
    if (work.size() < 4) return {};
    return QRect{int(work[0]), int(work[1]), int(work[2]), int(work[3])};
  }
  // Moves and sizes the window to `asked` through the window manager, as a person does (the
  // manager keeps the phone's shape in whole pixels), and gives where it settled: within 2
  // pixels of `asked` and what the window itself has; none when the manager never put it there.
  std::optional<QRect> placedAsAPerson(const QRect& asked) {
    const std::uint32_t flags = (0xfu << 8) | (2u << 12);  // x, y, width, height; a pager
    probe.sendToRoot(static_cast<std::uint32_t>(controller->windowNumber()),
                     "_NET_MOVERESIZE_WINDOW",
                     {flags, std::uint32_t(asked.x()), std::uint32_t(asked.y()),
                      std::uint32_t(asked.width()), std::uint32_t(asked.height())});
    std::optional<QRect> placed;
    const bool there = settle([&] {
      placed = frameRect();
      return placed && std::abs(placed->width() - asked.width()) <= 2 &&
             std::abs(placed->x() - asked.x()) <= 2 && *placed == controller->window().geometry();
    });
    if (!there) return std::nullopt;
    return placed;
  }
  // Asks the window manager for `width` x `height` as a pager would, and gives the place the
  // window settled in once its width changed from `before`'s (none when it never changed).
  std::optional<XWindowFrame> resizedAsAPager(const XWindowFrame& before, std::uint32_t width,
                                              std::uint32_t height) {
    const std::uint32_t flags = (1u << 10) | (1u << 11) | (2u << 12);  // width, height; a pager
    probe.sendToRoot(static_cast<std::uint32_t>(controller->windowNumber()),
                     "_NET_MOVERESIZE_WINDOW", {flags, 0, 0, width, height});
    std::optional<XWindowFrame> after;
    if (!settle([&] {
          after = area();
          return after && after->width != before.width;
        })) {
      return std::nullopt;
    }
    // What the manager gave stays: nothing moves it back.
    QTest::qWait(300);
    return area();
  }
  // Clicks `widget` at `at` (its coordinates).
  void click(const QWidget& widget, QPoint at) {
    const auto frame = area();
    ASSERT_TRUE(frame);
    const QPoint inWindow = widget.mapTo(&controller->window(), at);
    probe.click(frame->x + inWindow.x(), frame->y + inWindow.y());
  }
  void type(std::uint32_t keysym) { probe.typeKey(probe.keycodeOf(keysym)); }
  // Shows a sharing phone that is locked, the window active; its status card and lock card, or
  // nulls after a failure has been added.
  std::pair<PhoneStatusCard*, PhoneLockCard*> showLocked(bool secure) {
    PhoneState state;
    state.name = "Pixel";
    state.lockKnown = true;
    state.locked = true;
    state.secure = secure;
    state.canUnlock = true;
    controller->update(state, PhoneScreen(Kind::sharing), true);
    if (!shown()) {
      ADD_FAILURE() << "the window never became active";
      return {nullptr, nullptr};
    }
    auto* status = dynamic_cast<PhoneStatusCard*>(controller->frameView().status());
    if (status == nullptr || status->lockCard() == nullptr) {
      ADD_FAILURE() << "no lock card";
      return {nullptr, nullptr};
    }
    return {status, status->lockCard()};
  }
  // Messages of `type` that went to the phone.
  std::size_t sentOf(MsgType type) const {
    return std::count_if(sent.begin(), sent.end(),
                         [&](const auto& message) { return message.first == type; });
  }

  test::WmDisplayLock lock_;
  test::XWindowProbe probe{test::testWmDisplay()};
  std::shared_ptr<test::ManualQueue> main = std::make_shared<test::ManualQueue>();
  std::shared_ptr<test::FakePhoneVideoLayer> layer = std::make_shared<test::FakePhoneVideoLayer>();
  std::shared_ptr<PhoneVideo> video = PhoneVideo::make(main, main, layer);
  std::shared_ptr<PhoneWindowController> controller;
  std::vector<std::pair<MsgType, Bytes>> sent;
  std::vector<Unlock> unlocks;
};

TEST_F(PhoneWindowWmTest, AClickAnywhereOnTheLockCardKeepsThePinOutOfThePhone) {
  // The phone shares and locks: its secret is to be typed.
  const auto [status, lockCard] = showLocked(true);
  PhoneLockCard* card = lockCard;
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(settle([&] { return card->entry()->hasFocus(); })) << "the entry never had the keys";

  const QWidget& view = controller->frameView();
  const QRect screen = status->geometry();
  struct Place {
    const char* what;
    const QWidget* widget;
    QPoint at;
  };
  const QWidget* title = card->title();
  const Place places[] = {
      {"the card's empty upper part", status, QPoint(status->width() / 2, 10)},
      {"the card's empty lower part", status, QPoint(status->width() / 2, status->height() - 10)},
      {"the card's title", title, title->rect().center()},
      {"the frame beside the card", &view, QPoint(screen.left() / 2, screen.center().y())},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    const std::size_t before = unlocks.size();
    click(*place.widget, place.at);
    // Typed at once after the click, as a person does.
    for (std::uint32_t digit : {0x31u, 0x32u, 0x33u, 0x34u}) type(digit);
    type(0xff0d);  // Return
    EXPECT_TRUE(settle([&] { return unlocks.size() > before; }, 3s)) << "nothing was unlocked";
    if (unlocks.size() > before) {
      EXPECT_EQ(unlocks.back(), Unlock("1234", true));
    }
    EXPECT_EQ(sentOf(MsgType::phoneText), 0u) << "the digits reached the phone";
    EXPECT_EQ(sentOf(MsgType::phoneKey), 0u) << "a key reached the phone";
    EXPECT_TRUE(card->entry()->hasFocus());
    sent.clear();
  }
}

TEST_F(PhoneWindowWmTest, TheKeyboardReachesTheLockCardWithoutAClick) {
  // A phone without a PIN: Return unlocks it; Tab reaches the card's buttons.
  PhoneLockCard* card = showLocked(false).second;
  ASSERT_NE(card, nullptr);
  type(0xff0d);  // Return
  EXPECT_TRUE(settle([&] { return !unlocks.empty(); }, 3s)) << "nothing was unlocked";
  type(0xff09);  // Tab
  EXPECT_TRUE(settle([&] { return card->closeButton()->hasFocus(); }, 3s))
      << "Tab did not reach Close";
  type(0xff09);
  EXPECT_TRUE(settle([&] { return card->unlockButton()->hasFocus(); }, 3s))
      << "Tab did not reach Unlock";
  type(0xff0d);
  EXPECT_TRUE(settle([&] { return unlocks.size() == 2; }, 3s)) << "Return did not press Unlock";
  EXPECT_EQ(sentOf(MsgType::phoneKey), 0u) << "a key reached the phone";
}

TEST_F(PhoneWindowWmTest, TheWindowManagersResizeNeverMakesTheWindowTallerThanTheScreen) {
  // A tall phone: its window grows far taller than wide.
  PhoneVideoConfig config;
  config.width = 540;
  config.height = 1200;
  controller->setConfig(config);
  PhoneState state;
  controller->update(state, PhoneScreen(Kind::ready), true);
  ASSERT_TRUE(shown()) << "the window never became active";
  const auto before = area();
  ASSERT_TRUE(before);
  const std::vector<std::uint32_t> work = probe.items(probe.root(), "_NET_WORKAREA");
  ASSERT_GE(work.size(), 4u);
  const int availableHeight = static_cast<int>(work[3]);
  const double shape = double(before->width) / before->height;

  // Asked for a width whose height, at the phone's shape, is far more than the screen has.
  const auto width = static_cast<std::uint32_t>(std::lround(availableHeight * shape * 1.3));
  const auto after = resizedAsAPager(*before, width, std::uint32_t(before->height));
  ASSERT_TRUE(after) << "the window manager did not resize the window";
  EXPECT_LE(after->height, availableHeight) << after->width << "x" << after->height;
  EXPECT_GT(after->width, before->width) << "the window did not grow";
  EXPECT_NEAR(double(after->width) / after->height, shape, 0.01) << "the phone's shape was lost";
}

// A phone on its side: the window manager asked for a size far under the least keeps the phone's
// shape and gives no side under 160 points, and the lock card is whole in it.
TEST_F(PhoneWindowWmTest, ASidewaysPhonesWindowNeverGoesUnderTheLeastSize) {
  PhoneVideoConfig config;
  config.width = 780;
  config.height = 360;
  controller->setConfig(config);
  const auto [status, card] = showLocked(true);
  ASSERT_NE(card, nullptr);
  const auto before = area();
  ASSERT_TRUE(before);
  const double shape = double(before->width) / before->height;
  ASSERT_GT(shape, 2);

  const auto after = resizedAsAPager(*before, 100, 100);
  ASSERT_TRUE(after) << "the window manager did not resize the window";
  ASSERT_TRUE(
      settle([&] { return controller->window().size() == QSize(after->width, after->height); }));
  EXPECT_GE(after->height, PhoneWindow::kMinimumSide) << after->width << "x" << after->height;
  EXPECT_GE(after->width, PhoneWindow::kMinimumSide) << after->width << "x" << after->height;
  EXPECT_NEAR(double(after->width) / after->height, shape, 0.02) << "the phone's shape was lost";
  // The entry whole, clear of the switch below it.
  const QRect entry(card->entry()->mapTo(card, QPoint(0, 0)), card->entry()->size());
  const QRect toggle(card->rememberRow()->mapTo(card, QPoint(0, 0)), card->rememberRow()->size());
  EXPECT_TRUE(card->rect().contains(entry));
  EXPECT_EQ(card->entry()->height(), 34);
  EXPECT_FALSE(entry.intersects(toggle));
}

// A phone window at its least size, put in the work area's bottom right corner or in its middle as
// the person put it there (a square phone, as a folding phone's inner screen, and upright phones,
// whose shapes the window manager rounds to whole pixels): the lock card grows the window onto the
// screen, never past the work area's edges, as a wrong PIN does after the keyring could not give
// the remembered one, and the unlock gives back the size and the place it had.
TEST_F(PhoneWindowWmTest, AWindowInTheScreensCornerGrowsOntoItForTheCardAndGoesBack) {
  struct Case {
    const char* what;
    int width, height;  // the phone's picture
    bool corner;        // else in the middle of the work area
    bool keyringFirst;  // the keyring could not give the remembered PIN, then a wrong one
  };
  const Case cases[] = {
      {"a square phone in the corner", 1000, 1000, true, false},
      {"an upright phone in the corner, keyring then wrong PIN", 360, 780, true, true},
      {"an upright phone in the middle, keyring then wrong PIN", 360, 780, false, true},
      {"a tall phone in the corner, keyring then wrong PIN", 1080, 2400, true, true},
      {"a tall phone in the middle, keyring then wrong PIN", 1080, 2400, false, true},
  };
  const char* const wrong =
      "That didn't unlock it. Check it and try again (after a few tries the phone makes you wait).";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A window of its own for each, as each opening makes one.
    controller.reset();
    PhoneWindowController::Environment environment =
        PhoneWindowController::environment(*main, nullptr);
    environment.canRemember = [] { return true; };
    controller = PhoneWindowController::make(video, {}, environment);
    PhoneVideoConfig config;
    config.width = c.width;
    config.height = c.height;
    controller->setConfig(config);
    PhoneState state;
    state.name = "Pixel";
    state.lockKnown = true;
    state.secure = true;
    state.canUnlock = true;
    controller->update(state, PhoneScreen(Kind::sharing), true);
    ASSERT_TRUE(shown()) << "the window never became active";
    const QRect workArea = managersWorkArea();
    ASSERT_FALSE(workArea.isEmpty());
    const QSize least = controller->window().minimumSize();
    const QPoint place = c.corner ? QPoint(workArea.right() + 1 - least.width(),
                                           workArea.bottom() + 1 - least.height())
                                  : workArea.center() - QPoint(least.width(), least.height()) / 2;
    const QRect asked(place, least);
    const std::optional<QRect> before = placedAsAPerson(asked);
    ASSERT_TRUE(before) << "the window manager did not put the window there";

    state.locked = true;
    controller->update(state, PhoneScreen(Kind::sharing), true);
    // Grown, and the server has what the window asked for.
    const auto grows = [&](const QRect& from) {
      std::optional<QRect> grown;
      const bool settled = settle([&] {
        grown = frameRect();
        return grown && grown->height() > from.height() &&
               *grown == controller->window().geometry();
      });
      EXPECT_TRUE(settled) << "the window did not grow for the card: "
                           << (grown ? grown->width() : 0) << "x" << (grown ? grown->height() : 0);
      EXPECT_TRUE(grown && workArea.contains(*grown))
          << (grown ? grown->x() : 0) << "," << (grown ? grown->y() : 0) << " "
          << (grown ? grown->width() : 0) << "x" << (grown ? grown->height() : 0)
          << " passes the work area";
      return grown.value_or(from);
    };
    QRect grown = *before;
    if (c.keyringFirst) {
      // Unlock with the remembered PIN: the keyring cannot give it, and the card says why.
      controller->lockChanged(false, std::nullopt, true, true, std::nullopt);
      ASSERT_TRUE(settle([&] {
        const auto now = frameRect();
        if (now && *now == controller->window().geometry()) grown = *now;
        return now && *now == controller->window().geometry();
      }));
      // The PIN typed in its place is wrong.
      controller->lockChanged(true, std::nullopt, true, true, std::nullopt);
      controller->lockChanged(false, wrong, true, true, std::nullopt);
    } else {
      controller->lockChanged(false, wrong, false, false, std::nullopt);
    }
    grown = grows(*before);

    state.locked = false;
    controller->update(state, PhoneScreen(Kind::sharing), true);
    std::optional<QRect> after;
    EXPECT_TRUE(settle([&] {
      after = frameRect();
      return after == before;
    })) << "the window did not go back from "
        << grown.width() << "x" << grown.height() << " to " << before->x() << "," << before->y()
        << " " << before->width() << "x" << before->height() << ": " << (after ? after->x() : 0)
        << "," << (after ? after->y() : 0) << " " << (after ? after->width() : 0) << "x"
        << (after ? after->height() : 0);
  }
}

// A window the person put at its least size, or moved while the lock card had it grown, closed
// and opened again and again under the window manager: it comes back as large as the person left
// it and where, each time (the place kept is the window's own, not the manager's border around it).
TEST_F(PhoneWindowWmTest, AReopenedWindowComesBackAsThePersonLeftIt) {
  struct Case {
    const char* what;
    int width, height;  // the phone's display and picture
    Rect cutout;
    bool movedDuringCard;
  };
  const Case cases[] = {
      {"a square phone", 1000, 1000, Rect{485, 14, 30, 30}, false},
      {"an upright phone", 360, 780, Rect{165, 14, 30, 30}, false},
      {"a phone on its side", 780, 360, Rect{14, 165, 30, 30}, false},
      {"a long phone on its side", 2400, 1080, Rect{40, 510, 60, 60}, false},
      {"an upright phone moved during the card", 360, 780, Rect{165, 14, 30, 30}, true},
  };
  test::TempFolder folder;
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto defaults = std::make_shared<UserDefaults>(folder / ("defaults" + std::to_string(++made)));
    const auto stateOf = [&](bool locked) {
      PhoneState state;
      state.name = "Pixel";
      state.lockKnown = true;
      state.locked = locked;
      state.secure = true;
      state.canUnlock = true;
      state.sharing = true;
      PhoneGeometry display;
      display.width = c.width;
      display.height = c.height;
      display.cutouts = {c.cutout};
      state.display = display;
      return state;
    };
    const auto open = [&] {
      controller.reset();
      PhoneWindowController::Environment environment =
          PhoneWindowController::environment(*main, defaults);
      environment.store = [defaults](const std::string& key, JsonValue value) {
        defaults->set(key, std::move(value));
      };
      environment.canRemember = [] { return true; };
      controller = PhoneWindowController::make(video, {}, environment);
      PhoneVideoConfig config;
      config.width = c.width;
      config.height = c.height;
      controller->setConfig(config);
      controller->update(stateOf(false), PhoneScreen(Kind::sharing), true);
      return shown();
    };
    ASSERT_TRUE(open()) << "the window never became active";
    const QRect workArea = managersWorkArea();
    ASSERT_FALSE(workArea.isEmpty());
    const QSize least = controller->window().minimumSize();
    const QRect asked(
        workArea.center() - QPoint(least.width(), least.height()) / 2 + QPoint(81, 47), least);
    std::optional<QRect> left = placedAsAPerson(asked);
    ASSERT_TRUE(left) << "the window manager did not put the window there";
    if (c.movedDuringCard) {
      controller->update(stateOf(true), PhoneScreen(Kind::sharing), true);
      // The keyring cannot give the remembered PIN, and the one typed in its place is wrong.
      controller->lockChanged(false, std::nullopt, true, true, std::nullopt);
      controller->lockChanged(true, std::nullopt, true, true, std::nullopt);
      controller->lockChanged(false,
                              "That didn't unlock it. Check it and try again (after a few "
                              "tries the phone makes you wait).",
                              true, true, std::nullopt);
      std::optional<QRect> grown;
      ASSERT_TRUE(settle([&] {
        grown = frameRect();
        return grown && grown->height() > left->height() &&
               *grown == controller->window().geometry();
      })) << "the window did not grow for the card";
      // The person moves it 40 points left and 30 up, as a drag by its frame does (the window
      // manager moves it).
      const std::uint32_t moveFlags = (0x3u << 8) | (2u << 12);  // x, y; a pager
      probe.sendToRoot(
          static_cast<std::uint32_t>(controller->windowNumber()), "_NET_MOVERESIZE_WINDOW",
          {moveFlags, std::uint32_t(grown->x() - 40), std::uint32_t(grown->y() - 30), 0, 0});
      std::optional<QRect> moved;
      ASSERT_TRUE(settle([&] {
        moved = frameRect();
        return moved && moved->x() <= grown->x() - 30 && *moved == controller->window().geometry();
      })) << "the window did not move";
      // Where the person left it: the person's own size, moved as the person moved it.
      left->translate(moved->topLeft() - grown->topLeft());
    }
    controller->window().close();
    for (int round = 1; round <= 4; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(open()) << "the window never became active";
      std::optional<QRect> back;
      const bool same = settle([&] {
        back = frameRect();
        return back && *back == controller->window().geometry() && back->size() == left->size() &&
               (back->topLeft() - left->topLeft()).manhattanLength() <= 2;
      });
      EXPECT_TRUE(same) << "came back at " << (back ? back->x() : 0) << ","
                        << (back ? back->y() : 0) << " " << (back ? back->width() : 0) << "x"
                        << (back ? back->height() : 0) << ", left at " << left->x() << ","
                        << left->y() << " " << left->width() << "x" << left->height();
      controller->window().close();
    }
  }
}

}  // namespace
}  // namespace tessaranth::ui
