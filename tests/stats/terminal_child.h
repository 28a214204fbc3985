#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth::test {

// A program that a test starts in its own session on a new pseudo-terminal of 80×24, which
// becomes its controlling terminal, in a folder of the test's choice: a process as a terminal app
// would run it. The test holds the terminal's other side. The program is stopped by its PID
// (SIGTERM, then SIGKILL) and reaped when the object goes away.
class TerminalChild {
 public:
  // Starts `program` (an absolute path) with `argv` and exactly `environment`; nothing when the
  // terminal or the program cannot be made.
  static std::optional<TerminalChild> spawn(const std::string& program,
                                            const std::vector<std::string>& argv,
                                            const std::filesystem::path& folder,
                                            const std::vector<std::string>& environment);

  TerminalChild(TerminalChild&& other) noexcept;
  TerminalChild& operator=(TerminalChild&&) = delete;
  ~TerminalChild();

  pid_t pid() const { return pid_; }
  // The terminal's path, "/dev/pts/<n>".
  const std::string& terminal() const { return terminal_; }
  // Reads and drops what the program wrote, waiting at most `timeout` for more, so that a program
  // that draws on its terminal never blocks on a full buffer.
  void drain(std::chrono::milliseconds timeout);

 private:
  TerminalChild(pid_t pid, int master, std::string terminal)
      : pid_(pid), master_(master), terminal_(std::move(terminal)) {}

  pid_t pid_ = -1;
  int master_ = -1;
  std::string terminal_;
};

// This process's environment without `drop` (names), with `add` ("NAME=value") appended.
std::vector<std::string> environmentWith(const std::vector<std::string>& drop,
                                         const std::vector<std::string>& add);

}  // namespace tessaranth::test
