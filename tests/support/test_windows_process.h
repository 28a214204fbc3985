#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tessaranth::test {

// The helper window program (tessaranth_test_windows, whose path the wm test executables get as
// TESSARANTH_TEST_WINDOWS) running on a test display: it owns the windows a test maps, under its
// own pid, and prints their ids, close requests and key presses. Lines that no call has waited
// for yet are kept in order for waitForLine(). Used from the test's thread; the program and its
// windows end with the object.
class TestWindowsProcess {
 public:
  // Starts `program` on `display`, running `commands` first; throws std::runtime_error when it
  // cannot start.
  TestWindowsProcess(const std::string& program, const std::string& display,
                     const std::vector<std::string>& commands = {});

  pid_t pid() const { return process_->pid(); }
  // "new <attributes>": the window's id once the window manager has taken it.
  std::uint32_t newWindow(const std::string& attributes = "");
  // The id of the next window the program reports; throws std::runtime_error when none comes.
  std::uint32_t nextWindow();
  // Sends one command line ("set ID ...", "iconify ID", "unmap ID", "map ID", "destroy ID").
  void command(const std::string& line);
  // "spawn FOLDER PROGRAM ARG...": `program` (also its argv[0]) started below the helper program
  // in `folder`, on a pseudo-terminal of its own; its pid. Paths and arguments hold no blanks.
  pid_t spawnChild(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& arguments = {});
  // "drag FILE X Y": `file` (an absolute path without blanks) dropped at a root position through
  // XDND. True when the target took it, false when it was refused; throws std::runtime_error when
  // the program gives no verdict (it gives one within 10 s).
  bool drag(const std::string& file, int x, int y);
  // Whether the program prints `line` within `timeout`; lines before it are dropped.
  bool waitForLine(const std::string& line,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::optional<ChildProcess> process_;
  std::deque<std::string> unread_;
};

}  // namespace tessaranth::test
