// The real program's `--show-window` mode against openbox with its four desktops, on a window that
// a helper process owns.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x_desktop_layer.h"
#include "support/child_process.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

// Runs the real program against a live window manager and checks its printed lines, its exit
// status and, for a window switch, the desktop state that results. The windows belong to a
// separate helper process, while the fixture watches the same display through its own desktop
// layer. Each test starts and ends on the first desktop, because a switch made by the program
// outlasts it. The run method starts the program with a controlled environment and reads its
// output to the end before it takes the status.
class ShowWindowWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = wmDesktopLayer();
    showFirstDesktop();
  }
  void TearDown() override { showFirstDesktop(); }

  // The qualified name reaches the namespace function, which this method would otherwise hide.
  void showFirstDesktop() { ASSERT_TRUE(test::showFirstDesktop(*layer)); }

  // Runs the program with `arguments` on the test display: its lines and exit status.
  std::pair<std::vector<std::string>, std::optional<int>> run(
      const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "TESSARANTH_VERBOSE",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "DISPLAY=" + testWmDisplay(),
                                     "TESSARANTH_HOME=/nonexistent/tessaranth-test-home"};
    // These follow the -u options, so a test can set a variable that was just removed, as the
    // Wayland test does with WAYLAND_DISPLAY.
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(TESSARANTH_EXECUTABLE);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = ChildProcess::spawn(argv);
    EXPECT_TRUE(process);
    std::vector<std::string> lines;
    // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
    // above and returned as no lines and no status.
    if (!process) return {lines, std::nullopt};
    // The program ends by itself: read until it closes its output, however slowly a loaded
    // machine starts it.
    while (auto line = process->readLine(std::chrono::seconds(120))) lines.push_back(*line);
    const auto status = process->waitForExit(std::chrono::seconds(30));
    process->stop();
    return {lines, status};
  }

  // Declared first and so destroyed last: the display stays locked until the layer has been
  // released.
  WmDisplayLock lock_;
  std::shared_ptr<XDesktopLayer> layer;
};

TEST_F(ShowWindowWmTest, SwitchesToTheThirdDesktopAndFocusesTheWindow) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  // Desktops count from zero, so 2 is the third.
  const std::uint32_t third = helper.newWindow("title=Third desktop=2");
  // The program reads the window state for itself, so it must not start before the window manager
  // has listed the window and given it a desktop.
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    const auto model = layer->model();
    const auto* client = model->client(third);
    return client && client->desktop.has_value();
  }));

  const auto [lines, status] =
      run({"--show-window", std::to_string(helper.pid()), std::to_string(third)});
  EXPECT_EQ(lines, std::vector<std::string>{"space: switched, focused: true"});
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  // The test's own view of the display may lag behind the program's exit, so both results are
  // polled.
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->currentDesktop == 2u; }));
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->activeWindow == third; }));
}

TEST_F(ShowWindowWmTest, WindowsReportListsTheHelpersWindowsAndEnds) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  helper.newWindow("title=One size=320x240");
  helper.newWindow("title=Two size=320x240 desktop=1");

  const auto [lines, status] = run({"--windows"});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Accessibility yes, Screen Recording yes, Spaces yes, window focus yes");
  const auto pid = std::to_string(helper.pid());
  int helperWindows = 0;
  bool summary = false;
  for (const auto& line : lines) {
    if (line.find(" windows of ") != std::string::npos) summary = true;
    // The report gives a title's length, not its text: "One" and "Two" both have three characters.
    // The second window is on a desktop that is not showing and must be counted as well.
    if (line.find(": title 3 chars, 320x240, ") != std::string::npos) ++helperWindows;
  }
  std::string report;
  for (const auto& line : lines) report += line + "\n";
  EXPECT_TRUE(summary) << report;
  EXPECT_EQ(helperWindows, 2) << report;
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(ShowWindowWmTest, WindowsReportUnderWaylandSaysWhyOnceAndEnds) {
  const auto [lines, status] = run({"--windows"}, {"WAYLAND_DISPLAY=wayland-0"});
  // Comparing the whole output also proves that the reason is printed just once.
  EXPECT_EQ(lines, std::vector<std::string>{"not available on Wayland"});
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tessaranth::test
