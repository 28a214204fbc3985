// The main window and the connect window in this process, mapped on the window-manager display
// (Qt on xcb) and moved by their background through XTest: a click whose press and release come
// back to back, or a whole drag that is over before the window reads its first event, leaves the
// window where it is and the pointer free; a drag with the button held moves the window and
// leaves it where it was dropped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/test_display.h"
#include "support/ui/fake_host_ui.h"
#include "support/ui/fake_viewer_port.h"
#include "support/x_window_probe.h"
#include "ui/connect_window.h"
#include "ui/header_view.h"
#include "ui/main_window.h"
#include "ui/main_window_nav.h"
#include "ui/pairing_hero.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;

class WindowDragWmTest : public ::testing::Test {
 protected:
  ~WindowDragWmTest() override {
    // A manager's move that a failed check left running ends with a click.
    if (!probe.pointerFree()) {
      probe.click(5, 5, 1, 0ms);
      probe.sync();
    }
  }

  // Lets Qt run for `time`.
  static void pump(std::chrono::milliseconds time) { QTest::qWait(static_cast<int>(time.count())); }

  // Shown, active and at rest on the display.
  bool shown(QWidget& window) {
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 5000)) return false;
    const auto id = static_cast<std::uint32_t>(window.winId());
    // The manager places the window once: its place stays the same over a few looks.
    std::optional<XWindowFrame> last;
    int same = 0;
    return QTest::qWaitFor(
        [&] {
          const auto now = probe.clientArea(id);
          same = now && last && now->x == last->x && now->y == last->y ? same + 1 : 0;
          last = now;
          return same >= 3;
        },
        5000);
  }

  std::optional<XWindowFrame> area(const QWidget& window) {
    return probe.clientArea(static_cast<std::uint32_t>(window.winId()));
  }

  // Drives the three gestures at `at`, a point of the window's background (its own
  // coordinates), and checks where the window ends up after each.
  void dragsByTheBackground(QWidget& window, QPoint at) {
    ASSERT_TRUE(shown(window)) << "the window never became active";
    const auto before = area(window);
    ASSERT_TRUE(before);
    const int x = before->x + at.x();
    const int y = before->y + at.y();
    // The pointer then goes somewhere else, with no button held.
    const auto wander = [&] {
      for (int step = 1; step <= 10; ++step) {
        probe.pointTo(x + 15 * step, y + 10 * step);
        pump(20ms);
      }
      pump(300ms);
      probe.sync();
    };
    struct Gesture {
      const char* name;
      std::function<void()> make;
    };
    const Gesture quick[] = {
        {"a click, press and release back to back",
         [&] {
           probe.click(x, y, 1, 150ms);
           pump(300ms);
         }},
        {"a drag over before the window reads its press",
         [&] {
           probe.pointTo(x, y);
           pump(150ms);
           probe.pressButton();
           for (int step = 1; step <= 10; ++step) probe.pointTo(x + 4 * step, y + 3 * step);
           probe.releaseButton();
           pump(300ms);
         }},
    };
    for (const Gesture& gesture : quick) {
      SCOPED_TRACE(gesture.name);
      gesture.make();
      wander();
      EXPECT_TRUE(probe.pointerFree()) << "the window manager holds the pointer";
      const auto after = area(window);
      ASSERT_TRUE(after);
      EXPECT_EQ(after->x, before->x);
      EXPECT_EQ(after->y, before->y);
      if (!probe.pointerFree()) {
        probe.click(x, y, 1, 0ms);
        pump(300ms);
      }
    }

    // A drag with the button held moves the window with the pointer, and it stays after the
    // release.
    probe.pointTo(x, y);
    pump(150ms);
    probe.pressButton();
    for (int step = 1; step <= 40; ++step) {
      probe.pointTo(x - 2 * step, y + step);
      pump(10ms);
    }
    // The manager's move starts from the press, or (some managers) from where the pointer is
    // when the window asks for it, a few steps in on a loaded machine: the window follows most
    // of the way, never further.
    const int movedX = before->x - 80, movedY = before->y + 40;
    int nudge = 0;
    std::optional<XWindowFrame> after;
    const bool followed = QTest::qWaitFor(
        [&] {
          // A manager moves the window on the pointer's motions after it took the pointer.
          probe.pointTo(x - 80 + (nudge++ % 2), y + 40);
          after = area(window);
          return after && after->x <= before->x - 40 && after->x >= movedX - 6 &&
                 after->y >= before->y + 20 && after->y <= movedY + 6;
        },
        5000);
    probe.releaseButton();
    EXPECT_TRUE(followed) << "the window did not follow the drag: at " << (after ? after->x : -1)
                          << "," << (after ? after->y : -1) << ", wanted about " << movedX << ","
                          << movedY;
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.pointerFree(); }, 10000))
        << "the window manager kept the pointer after the release";
    const auto dropped = area(window);
    ASSERT_TRUE(dropped);
    wander();
    after = area(window);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->x, dropped->x);
    EXPECT_EQ(after->y, dropped->y);
  }

  test::WmDisplayLock lock_;
  test::XWindowProbe probe{test::testWmDisplay()};
};

TEST_F(WindowDragWmTest, TheMainWindowMovesByItsHeaderOnlyWhileTheButtonIsHeld) {
  testing::FakeHostUi host;
  MainWindowNav nav;
  MainWindow window(host, nav, MainWindow::Options{});
  window.showWindow(true);
  const HeaderView& header = window.header();
  dragsByTheBackground(window, header.mapTo(&window, QPoint(header.width() / 2, 8)));

  // The window's controls still take clicks after its drag.
  ASSERT_NE(window.pairingHero(), nullptr);
  const QWidget& newCode = window.pairingHero()->newCodeButton();
  const auto frame = area(window);
  ASSERT_TRUE(frame);
  const QPoint at = newCode.mapTo(&window, newCode.rect().center());
  probe.click(frame->x + at.x(), frame->y + at.y());
  EXPECT_TRUE(QTest::qWaitFor([&] { return host.rotations == 1; }, 3000))
      << "the click after the drag did not reach \"New code\"";
}

TEST_F(WindowDragWmTest, TheConnectWindowMovesByItsBackgroundOnlyWhileTheButtonIsHeld) {
  testing::FakeViewerPort viewer;
  ConnectWindow window(viewer, *viewer.queue);
  window.present(true);
  // Above the title, in the window's top margin.
  dragsByTheBackground(window, QPoint(ConnectWindow::kWidth / 2, ConnectWindow::kTopMargin / 3));
}

}  // namespace
}  // namespace tessaranth::ui
