// The `--windows` report of the windows service in virtual time, over a fake desktop layer,
// workspace, capture and streams: its lines, and when it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/windows_service_rig.h"

namespace tessaranth::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs the debug report on a service from the rig and records its printed lines and how often it
// ended. The rig's switches and scene must be set before run(), which builds the service.
class WindowsReportTest : public WindowsServiceRig {
 protected:
  void run(std::optional<double> streamSeconds = std::nullopt) {
    service = make();
    WindowsService::DebugReport report;
    report.print = [this](const std::string& line) { lines.push_back(line); };
    report.end = [this] { ++ended; };
    // A constant CPU clock makes every CPU figure in the report zero, so those lines can be
    // compared as text.
    report.cpu = [] { return 0.0; };
    report.streamSeconds = streamSeconds;
    service->debugRun(std::move(report));
    pump();
  }
  bool has(const std::string& prefix) const {
    for (const auto& line : lines) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
  std::string all() const {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }

  std::vector<std::string> lines;
  // A count and not a flag, so that a report ending twice fails as well.
  int ended = 0;
};

TEST_F(WindowsReportTest, ListsEveryWindowWithItsFlagsAndPicturesEachOnce) {
  withCapture = true;
  // The report prints ids in decimal: 0x301 is 769, 0x302 is 770 and 0x303 is 771. Each 800x600
  // window is pictured at 560x420, which keeps its 4:3 shape.
  showScene({{0x301, 0x336699, 800, 600, SceneWindow::Where::inView},
             {0x302, 0x993366, 800, 600, SceneWindow::Where::elsewhere},
             {0x303, 0x669933, 800, 600, SceneWindow::Where::minimized}},
            0x301);
  run();
  // Three windows of one process: one app.
  EXPECT_TRUE(has("3 windows of 1 apps (1 on other desktops, 1 minimized, 0 hidden), list "))
      << all();
  EXPECT_TRUE(has("  display 66 HDMI-1 2560x1600 main: desktop 1 (showing), desktop 2")) << all();
  EXPECT_TRUE(has("  769 Editor: title 2 chars, 800x600, display 66, space 1, focused, on screen"))
      << all();
  EXPECT_TRUE(has("  770 Editor: title 2 chars, 800x600, display 66, space 2, other desktop"))
      << all();
  EXPECT_TRUE(has("  771 Editor: title 2 chars, 800x600, display 66, space 1, minimized")) << all();
  for (const auto* picture : {"  picture 769 Editor: 560x420, ", "  picture 770 Editor: 560x420, ",
                              "  picture 771 Editor: 560x420, "}) {
    EXPECT_TRUE(has(picture)) << all();
  }
  EXPECT_TRUE(has("3 pictures, ")) << all();
  EXPECT_EQ(all().find("W0"), std::string::npos) << "titles stay out";
  EXPECT_EQ(ended, 1);
}

TEST_F(WindowsReportTest, WindowsWithoutPicturesReportZeroAverages) {
  withCapture = true;
  // No scene is shown, so the rig's default windows are listed but yield no image. The averages
  // must then print as 0.0 although nothing was encoded to divide by.
  run();
  EXPECT_TRUE(has("2 windows of 2 apps (1 on other desktops, 0 minimized, 0 hidden)")) << all();
  EXPECT_TRUE(has("  picture 256 Editor: none (no image)")) << all();
  EXPECT_TRUE(
      has("2 pictures, 0.0 ms each (wall), 0 encoded (0.0 ms each); 0.0 ms CPU here in "
          "all (0.00 ms a picture); 0 KB of JPEG"))
      << all();
  EXPECT_EQ(ended, 1);
}

TEST_F(WindowsReportTest, WithoutCaptureThereIsNothingToPicture) {
  // withCapture is left unset here, and the report must still end, exactly once.
  run();
  EXPECT_EQ(lines.back(), "nothing to picture");
  EXPECT_EQ(ended, 1);
}

TEST_F(WindowsReportTest, StreamsTheVisibleWindowsForTheChosenSecondsThenEnds) {
  withCapture = true;
  withStreams = true;
  showScene({{0x301, 0x336699, 800, 600, SceneWindow::Where::inView},
             {0x302, 0x993366, 800, 600, SceneWindow::Where::elsewhere}},
            0x301);
  run(10.0);
  // Only the window in view is streamed; the one on the other desktop is listed but not counted
  // here.
  EXPECT_TRUE(has("streaming 1 windows for 10 s\u2026")) << all();
  EXPECT_EQ(ended, 0);
  // At 10.2 s the stream totals are printed but the report is still open. It ends by 10.4 s, so
  // the end follows the totals as a separate step.
  advance(milliseconds(10200));
  EXPECT_TRUE(has("1 streams: ")) << all();
  EXPECT_EQ(ended, 0);
  advance(milliseconds(200));
  EXPECT_EQ(ended, 1);
}

TEST(WindowsReportRulesTest, StreamSecondsAreAFinitePositiveNumber) {
  EXPECT_EQ(WindowsService::parseStreamSeconds("10"), 10.0);
  EXPECT_EQ(WindowsService::parseStreamSeconds("2.5"), 2.5);
  // The cast gives the braced list a single element type, which a bare nullptr would prevent.
  // "10s" shows that the whole text must be a number, and 1e300 is refused although it is finite.
  for (const char* bad :
       {static_cast<const char*>(nullptr), "", "0", "-3", "ten", "10s", "inf", "nan", "1e300"}) {
    EXPECT_FALSE(WindowsService::parseStreamSeconds(bad)) << (bad ? bad : "null");
  }
  EXPECT_EQ(WindowsService::debugFirstLine(true, false, true, false),
            "Accessibility yes, Screen Recording no, Spaces yes, window focus no");
}

}  // namespace
}  // namespace tessaranth::test
