/*
 * Checks how ScreenFit brings frames into the usable screen area, first as arithmetic on literal
 * rectangles and margins, then through real windows. The window tests give a window a frame that
 * does not fit, show it, process events and compare its frame geometry with the primary screen's
 * available area. Their geometry is derived from that area, so they assume no particular screen
 * size.
 */
#include "ui/screen_fit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ui/fake_host_ui.h"
#include "ui/about_dialog.h"
#include "ui/main_window.h"
#include "wire/user_defaults.h"

namespace tessaranth::ui {
namespace {

using Shape = ScreenFit::Shape;
using testing::FakeHostUi;

TEST(ScreenFitTest, AFrameIsShrunkAndMovedIntoTheArea) {
  const QRect area(0, 30, 1920, 1050);  // a panel along the top
  const QMargins title(2, 24, 2, 2);
  struct Case {
    const char* name;
    QRect frame;
    QMargins decorations;
    Shape shape;
    QRect fitted;
  };
  // The area ends at x 1920 and y 1080 (30 + 1050). A 600 by 400 frame at (1500, 900) therefore
  // moves to 1920 - 600 = 1320 and 1080 - 400 = 680, its size unchanged. With `keepAspect`, the
  // scale applies to the content without its decorations: 1004 by 2026 less the title margins is
  // 1000 by 2000, the height left is 1050 - 26 = 1024, so the width becomes 512, or 516 with the
  // borders.
  const std::vector<Case> cases = {
      {"inside: unchanged", QRect(100, 100, 600, 780), title, Shape::free,
       QRect(100, 100, 600, 780)},
      // The report's window: twice its size at scale 2, centred above the screen's top.
      {"too tall, above the top", QRect(360, -220, 1204, 1586), title, Shape::free,
       QRect(360, 30, 1204, 1050)},
      {"past the right and bottom", QRect(1500, 900, 600, 400), title, Shape::free,
       QRect(1320, 680, 600, 400)},
      {"wider and taller than the area", QRect(-50, 0, 3000, 2000), QMargins(), Shape::free,
       QRect(0, 30, 1920, 1050)},
      {"keeping its shape", QRect(0, 0, 1000, 2000), QMargins(), Shape::keepAspect,
       QRect(0, 30, 525, 1050)},
      {"keeping its shape within the decorations", QRect(0, 0, 1004, 2026), title,
       Shape::keepAspect, QRect(0, 30, 516, 1050)},
      {"a small shape is not grown", QRect(10, 40, 300, 600), QMargins(), Shape::keepAspect,
       QRect(10, 40, 300, 600)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenFit::fitted(c.frame, c.decorations, area, c.shape), c.fitted) << c.name;
  }
}

TEST(ScreenFitTest, OnlyAFrameThatCanBeTheWindowManagersCountsAsDecorations) {
  const QSize client(800, 600);
  struct Case {
    const char* name;
    QMargins around;
    std::optional<QMargins> decorations;
  };
  // Each side is judged by itself. The margins left behind add up to a believable 2 across and 25
  // down, yet are refused because two sides are negative. A top of 250 is refused because a
  // quarter of the 600 height is 150. All-zero margins also give no value, which keeps "not framed
  // yet" apart from real decorations.
  const std::vector<Case> cases = {
      {"a title bar and borders", QMargins(1, 20, 1, 5), QMargins(1, 20, 1, 5)},
      {"not framed yet", QMargins(), std::nullopt},
      // The margins of a frame elsewhere: not around the window.
      {"a frame left behind", QMargins(-500, -400, 502, 425), std::nullopt},
      {"a frame of a larger size", QMargins(100, 100, 700, 500), std::nullopt},
      {"a side wider than a quarter", QMargins(0, 250, 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenFit::plausibleDecorations(c.around, client), c.decorations) << c.name;
  }
}

class ScreenFitWindowTest : public ::testing::Test {
 protected:
  ScreenFitWindowTest() {
    // The process id and test name keep the stored defaults of one test out of another's, also
    // when several processes run at once.
    folder = std::filesystem::temp_directory_path() /
             ("tessaranth-screen-fit-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  }
  ~ScreenFitWindowTest() override { std::filesystem::remove_all(folder); }

  static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  // The frame, decorations included.
  static QRect frameOf(const QWidget& window) { return window.frameGeometry(); }

  std::filesystem::path folder;
  std::shared_ptr<UserDefaults> defaults;
  FakeHostUi host;
  MainWindowNav nav;
};

TEST_F(ScreenFitWindowTest, ARememberedFrameLargerThanTheScreenIsFittedWhenShown) {
  // Remembered on a larger screen, overlapping this one.
  defaults->set(MainWindow::kFrameKey,
                MainWindow::frameValue(QRect(area().left() + 40, area().top() - 300,
                                             area().width() + 400, area().height() + 500)));
  MainWindow window(host, nav, MainWindow::Options{defaults});
  window.showWindow(true);
  QApplication::processEvents();
  EXPECT_TRUE(area().contains(frameOf(window))) << "the frame stays past the screen's edges";
  EXPECT_EQ(frameOf(window).size(), area().size());
  // Qt does not let a widget become smaller than its minimum size, so a minimum beyond the area
  // would defeat the fit.
  EXPECT_LE(window.minimumWidth(), area().width());
  EXPECT_LE(window.minimumHeight(), area().height());
}

TEST_F(ScreenFitWindowTest, EveryShowFitsTheWindowAgain) {
  MainWindow window(host, nav, MainWindow::Options{});
  window.showWindow(true);
  QApplication::processEvents();
  const QRect first = frameOf(window);
  EXPECT_TRUE(area().contains(first));
  window.close();
  // Moved half off the screen while hidden (a screen that went away, a frame set by hand).
  window.move(area().right() - 100, area().bottom() - 50);
  window.showWindow(true);
  QApplication::processEvents();
  EXPECT_TRUE(area().contains(frameOf(window)));
  // The size already fitted, so the second show may only move the window. A smaller size here
  // would mean that repeated shows keep shrinking it.
  EXPECT_EQ(frameOf(window).size(), first.size());
}

TEST_F(ScreenFitWindowTest, DialogsAreFittedToo) {
  AboutDialog about(host, SiteLinks::current());
  // Too wide by 300 and starting 100 left of the area, so the dialog has to be both shrunk and
  // moved to pass.
  about.resize(area().width() + 300, 200);
  about.move(area().left() - 100, area().top());
  about.show();
  QApplication::processEvents();
  EXPECT_TRUE(area().contains(frameOf(about)));
}

}  // namespace
}  // namespace tessaranth::ui
