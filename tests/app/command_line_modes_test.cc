/*
 * Checks the command line modes on two levels. The first tests call the argument readers and the
 * line formatter in this process; the later ones start the built program and compare what it
 * prints or the key events an X client receives. The in-process helpers put a program name in
 * front of the elements, as a real argument list has it. Program runs get their variables through
 * /usr/bin/env, so the test process's own environment stays unchanged.
 */
#include "app/command_line_modes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <utility>

#include "support/child_process.h"
#include "support/test_display.h"
#include "support/x_test_client.h"

namespace tessaranth::test {
namespace {

std::optional<InputAction> perform(std::vector<std::string> elements) {
  elements.insert(elements.begin(), "tessaranth");
  return performArgument(EntryArguments(std::move(elements)));
}

// The range ends are covered: 38 is still an action, while 0 and 39 are not. A leading plus is
// allowed, so "+5" is action 5, and the flag may follow other elements. With two flags only the
// first counts: "word" fails and the valid 3 after it is not tried.
TEST(PerformArgumentTest, TakesOnlyANumberThatNamesAnAction) {
  EXPECT_EQ(perform({"--perform", "20"}), InputAction::volumeUp);
  EXPECT_EQ(perform({"--perform", "+5"}), InputAction::spaceRight);
  EXPECT_EQ(perform({"x", "--perform", "38"}), InputAction::redo);
  for (auto bad : std::vector<std::vector<std::string>>{{"--perform", "0"},
                                                        {"--perform", "39"},
                                                        {"--perform", "256"},
                                                        {"--perform", "word"},
                                                        {"--perform"},
                                                        {"--perform", "word", "--perform", "3"},
                                                        {"--selftest"}}) {
    EXPECT_FALSE(perform(bad)) << bad.size();
  }
}

std::optional<std::pair<std::int32_t, std::uint32_t>> showWindow(
    std::vector<std::string> elements) {
  elements.insert(elements.begin(), "tessaranth");
  return showWindowArguments(EntryArguments(std::move(elements)));
}

// The limits sit on either side of each type's range: 4294967295 is the largest window taken and
// 4294967296 is refused, as is pid 2147483648, one above the signed maximum. A pid of -1 passes,
// but a negative window does not.
TEST(ShowWindowArgumentsTest, TakesASigned32BitPidAndAnUnsigned32BitWindow) {
  using Shown = std::pair<std::int32_t, std::uint32_t>;
  EXPECT_EQ(showWindow({"--show-window", "42", "4194307"}), (Shown{42, 4194307}));
  EXPECT_EQ(showWindow({"--show-window", "-1", "4294967295"}), (Shown{-1, 4294967295u}));
  for (auto bad : std::vector<std::vector<std::string>>{{"--show-window", "42"},
                                                        {"--show-window", "word", "7"},
                                                        {"--show-window", "42", "-7"},
                                                        {"--show-window", "42", "4294967296"},
                                                        {"--show-window", "2147483648", "7"},
                                                        {"--show-window"}}) {
    EXPECT_FALSE(showWindow(bad)) << bad.size();
  }
}

TEST(ShowWindowLineTest, NamesTheSwitchOutcomeAndTheFocus) {
  using Kind = Desktops::SpaceSwitch::Kind;
  // Outcome and focus vary independently, so a failed switch can still report focus. Only the
  // failed row carries a text, which the line shows in quotes within parentheses.
  const std::vector<std::tuple<Desktops::SpaceSwitch, bool, std::string>> cases = {
      {{Kind::switched, ""}, true, "space: switched, focused: true"},
      {{Kind::already, ""}, false, "space: already, focused: false"},
      {{Kind::unknown, ""}, false, "space: unknown, focused: false"},
      {{Kind::failed, "Couldn't switch to that window's desktop."},
       true,
       "space: failed(\"Couldn't switch to that window's desktop.\"), focused: true"},
  };
  for (const auto& [space, focused, line] : cases) {
    EXPECT_EQ(showWindowLine(space, focused), line);
  }
}

// The program is expected one folder above the one holding the test binary: /build/tests/t leads
// to /build/tessaranth. Resolving the running binary's own link makes this independent of the
// working directory.
std::string executable() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
          "tessaranth")
      .string();
}

// Runs the real program on the test display and waits for it to end; its output lines.
std::vector<std::string> runProgram(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "TESSARANTH_VERBOSE"};
  // These go before the program's path because env reads them itself: besides NAME=value a caller
  // may pass "-u", "NAME", which must precede the first assignment.
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(executable());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto process = ChildProcess::spawn(argv);
  EXPECT_TRUE(process);
  std::vector<std::string> lines;
  // A failed start has already failed the test above; the early return only keeps the null process
  // from being used.
  if (!process) return lines;
  // The program ends by itself; a sanitized start on a loaded machine can take longer than a
  // line's usual wait, so read until it closes its output.
  while (auto line = process->readLine(std::chrono::seconds(120))) lines.push_back(*line);
  process->stop();
  return lines;
}

TEST(PerformModeTest, VolumeUpPostsXF86AudioRaiseVolume) {
  XInputLock lock;
  XTestClient client(testDisplay());
  // The window must have the focus before the program runs, since the key press goes to whichever
  // window is focused at that moment.
  client.showFocusedWindow();
  auto output = runProgram({"--perform", "20"}, {"DISPLAY=" + testDisplay()});
  EXPECT_TRUE(output.empty());
  constexpr std::uint32_t kRaiseVolume = 0x1008ff13;
  auto press = client.waitFor([&](const XTestClient::Event& e) {
    return e.kind == XTestClient::Event::Kind::keyPress &&
           client.keysymOf(e.detail, 0) == kRaiseVolume;
  });
  ASSERT_TRUE(press) << "no XF86AudioRaiseVolume press reached the window";
  EXPECT_EQ(press->state, 0u);
  // The release is matched by the keycode of the press, so a release of some other key does not
  // count.
  auto release = client.waitFor([&](const XTestClient::Event& e) {
    return e.kind == XTestClient::Event::Kind::keyRelease && e.detail == press->detail;
  });
  EXPECT_TRUE(release);
}

// The two runs differ in the display they are given: an X display yields true, a Wayland name
// without DISPLAY yields false. The bus address points at a path that does not exist, which keeps
// the desktop's real session bus out of the result.
TEST(MenuExtrasModeTest, SaysWhetherInputCanBePosted) {
  auto lines = runProgram({"--menu-extras"}, {"DISPLAY=" + testDisplay(),
                                              "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "trusted: true");
  lines = runProgram({"--menu-extras"}, {"-u", "DISPLAY", "WAYLAND_DISPLAY=wayland-0",
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "trusted: false");
}

// Walks one private config folder through three states, in this order: no entry gives 0, an entry
// whose program does not exist gives 3, and an entry naming the real program gives 1.
TEST(LoginItemStatusModeTest, PrintsTheAutostartEntrysStatus) {
  std::string pattern = (std::filesystem::temp_directory_path() / "login-XXXXXX").string();
  const std::filesystem::path config = ::mkdtemp(pattern.data());
  const std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + config.string()};
  EXPECT_EQ(runProgram({"--login-item-status"}, environment),
            std::vector<std::string>{"login item: 0"});
  std::filesystem::create_directories(config / "autostart");
  auto write = [&](const std::string& program) {
    // The temporary stream closes at the end of this statement, so the entry is on disk before the
    // next run reads it. Opening it again truncates, so the second write replaces the first.
    std::ofstream(config / "autostart/tessaranth.desktop")
        << "[Desktop Entry]\nType=Application\nExec=" << program << "\n";
  };
  write("/nonexistent/tessaranth");
  EXPECT_EQ(runProgram({"x", "--login-item-status"}, environment),
            std::vector<std::string>{"login item: 3"});
  write(executable());
  EXPECT_EQ(runProgram({"--login-item-status"}, environment),
            std::vector<std::string>{"login item: 1"});
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace tessaranth::test
