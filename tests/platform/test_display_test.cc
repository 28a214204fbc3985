// The test displays' fixtures as scripts/test-xvfb.sh and scripts/test-wm.sh leave them.
#include "support/test_display.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

TEST(TestDisplayTest, ThePlainDisplayHasNoWindowManager) {
  XWindowProbe x(testDisplay());
  // Type 0 is X's None, which the server gives for a property that does not exist.
  EXPECT_EQ(x.typeOf(x.root(), "_NET_SUPPORTING_WM_CHECK"), 0u);
  EXPECT_TRUE(x.items(x.root(), "_NET_CLIENT_LIST").empty());
}

// Whether `pid` is a process that still runs (a zombie has ended).
bool running(pid_t pid) {
  // A process that is gone has no stat file, so reading the line fails and it counts as not
  // running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may hold spaces or ')' itself, so the last ')' is
  // the one that ends it. The state letter comes two characters later: in "12 (a) b) Z 1" the last
  // ')' is at 8 and the 'Z' at 10.
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// Gives 0 when the file is missing or holds no number; /proc has no process 0, so running() then
// says false.
pid_t recordedPid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// The window-manager fixture in a folder of its own, stopped when the test ends whatever happens.
class WmFixtureFolder {
 public:
  WmFixtureFolder() {
    const char* source = std::getenv("TESSARANTH_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("TESSARANTH_SOURCE_DIR is not set");
    script_ = std::filesystem::path(source) / "scripts" / "test-wm.sh";
    // mkdtemp writes the chosen name over the X's, so it needs a string it may change.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessaranth-wm-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
  }
  ~WmFixtureFolder() {
    // Stop comes before the folder is removed, because the pid files in it are the record of what
    // is running. It also runs after a test that has stopped the fixture itself.
    run("stop");
    // The overload with an error code does not throw, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The script's exit status, or -1 when it did not end in time.
  int run(const char* action) {
    auto script = ChildProcess::spawn({script_.string(), action, folder.string()});
    if (!script) return -1;
    auto status = script->waitForExit(60s);
    // A script ended by a signal has no exit status and gives -1 too, as does one that could not
    // be spawned.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  std::filesystem::path folder;

 private:
  std::filesystem::path script_;
};

TEST(TestDisplayTest, TheWmFixtureReplacesStaleProcessesAndStopLeavesNone) {
  WmFixtureFolder fixture;
  ASSERT_EQ(fixture.run("start"), 0);
  // Read now, since the next start records its new processes in the same two files.
  const pid_t staleServer = recordedPid(fixture.folder / "pid");
  const pid_t staleManager = recordedPid(fixture.folder / "openbox.pid");
  ASSERT_TRUE(running(staleServer));
  ASSERT_TRUE(running(staleManager));

  // A run that crashed never stopped its fixture: the next start replaces it.
  ASSERT_EQ(fixture.run("start"), 0);
  const pid_t server = recordedPid(fixture.folder / "pid");
  const pid_t manager = recordedPid(fixture.folder / "openbox.pid");
  EXPECT_NE(server, staleServer);
  EXPECT_NE(manager, staleManager);
  EXPECT_FALSE(running(staleServer));
  EXPECT_FALSE(running(staleManager));
  EXPECT_TRUE(running(server));
  EXPECT_TRUE(running(manager));
  std::ifstream displayFile(fixture.folder / "display");
  std::string display;
  std::getline(displayFile, display);
  {
    XWindowProbe x(display);
    // Openbox puts its pid on the root window, so this ties the recorded pid to the manager that
    // really serves this display. The inner scope closes the probe's connection before stop takes
    // the server away.
    EXPECT_EQ(x.items(x.root(), "_OPENBOX_PID"),
              std::vector<std::uint32_t>{static_cast<std::uint32_t>(manager)});
  }

  ASSERT_EQ(fixture.run("stop"), 0);
  EXPECT_FALSE(running(server));
  EXPECT_FALSE(running(manager));
  EXPECT_FALSE(std::filesystem::exists(fixture.folder / "pid"));
  EXPECT_FALSE(std::filesystem::exists(fixture.folder / "openbox.pid"));
  EXPECT_FALSE(std::filesystem::exists(fixture.folder / "display"));
}

}  // namespace
}  // namespace tessaranth::test
