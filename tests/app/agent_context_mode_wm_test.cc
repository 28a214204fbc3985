// The real program's `--agent-context` mode on the window-manager display: a helper program
// plays a terminal app (a desktop entry "xterm" in a temporary data folder names its window
// class) and runs a stand-in "claude" on a pseudo-terminal in a project with a command file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/x_desktop_layer.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// Each test starts a terminal window with an agent in it, runs the built program as a separate
// process and checks the lines it prints and its exit status. SetUp must have filled the folders
// and connected the layer before startTerminal, and startTerminal must return before run, because
// the program is started against whatever window is active then. The temporary folders reach the
// program through its environment, which ties the files written in SetUp to the lines the tests
// expect.
class AgentContextModeWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data.write("applications/xterm.desktop",
               "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\n"
               "StartupWMClass=AgentTerm\n");
    project.write(".claude/commands/fix.md", "---\ndescription: Fix it\n---\nFix the bug.\n");
    // The stand-in agent: a link named "claude" to sleep.
    fs::create_symlink(fs::canonical("/usr/bin/sleep"), project / "claude");
    layer = wmDesktopLayer();
    // startTerminal reads the active window from this model, so no test goes on until the model
    // has seen the window manager.
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->windowManager; }));
  }

  // Starts the terminal with its agent and brings its window to the front.
  void startTerminal() {
    // The second class name, AgentTerm, equals StartupWMClass in the desktop entry; that match
    // makes this window a known app.
    window = terminal.newWindow("class=agentterm,AgentTerm title=claude size=640x400");
    // The link sleeps for 600 seconds, so the agent is still alive while the program looks for it.
    ASSERT_GT(terminal.spawnChild(project.path().string(), (project / "claude").string(), {"600"}),
              0);
    layer->activate(window);
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return layer->model()->activeWindow == window; }));
  }

  // Runs the program with `arguments` on the test display: its lines and exit status.
  std::pair<std::vector<std::string>, std::optional<int>> run(
      const std::vector<std::string>& arguments) {
    // Running through env changes the variables for the child alone. XDG_DATA_HOME is the folder
    // whose applications subfolder holds xterm.desktop; without it the entry would not be found.
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "-u",
                                     "TESSARANTH_VERBOSE",
                                     "-u",
                                     "WAYLAND_DISPLAY",
                                     "DISPLAY=" + testWmDisplay(),
                                     "HOME=" + home.path().string(),
                                     "XDG_DATA_HOME=" + data.path().string(),
                                     "TESSARANTH_HOME=/nonexistent/tessaranth-test-home"};
    argv.push_back(TESSARANTH_EXECUTABLE);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto process = ChildProcess::spawn(argv);
    // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
    // here and returned below as no lines and no status.
    EXPECT_TRUE(process);
    std::vector<std::string> lines;
    if (!process) return {lines, std::nullopt};
    while (auto line = process->readLine()) lines.push_back(*line);
    // The output is read to its end first, so a program with much to print is not held up on a
    // full pipe while this waits.
    const auto status = process->waitForExit(std::chrono::seconds(20));
    process->stop();
    return {lines, status};
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
  }
  static bool any(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&part](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }

  // Members are destroyed in reverse order, so the lock, declared first, outlives the layer and
  // the terminal process.
  WmDisplayLock lock_;
  TempFolder data{"agent-mode-data"};
  TempFolder home{"agent-mode-home"};
  TempFolder project{"agent-mode-project"};
  std::shared_ptr<XDesktopLayer> layer;
  TestWindowsProcess terminal{TESSARANTH_TEST_WINDOWS, testWmDisplay()};
  std::uint32_t window = 0;
};

TEST_F(AgentContextModeWmTest, TheReportNamesTheAgentAndItsCommand) {
  startTerminal();
  const auto [lines, status] = run({"--agent-context"});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "accessibility: yes");
  EXPECT_TRUE(any(lines, "; known terminal app: true")) << joined(lines);
  EXPECT_TRUE(any(lines, "chosen: Claude Code pid ")) << joined(lines);
  EXPECT_TRUE(any(lines, "\"tool\":\"claude-code\"")) << joined(lines);
  // The name comes from the file fix.md and the text from its description line.
  EXPECT_TRUE(any(lines, "  /fix (command, project): Fix it")) << joined(lines);
  ASSERT_TRUE(status);
  // The status is in wait form: a program killed by a signal fails WIFEXITED, whatever its exit
  // code bits hold.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(AgentContextModeWmTest, TheWatchPrintsTheServicesMessagesForItsTime) {
  startTerminal();
  const auto [lines, status] = run({"--agent-context", "--watch", "2"});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "watching for 2 s (switch apps or terminal tabs to see it change)");
  EXPECT_TRUE(any(lines, " AGENT_CONTEXT (0x38) ")) << joined(lines);
  EXPECT_TRUE(any(lines, ", Claude Code")) << joined(lines);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
}  // namespace tessaranth::test
