#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth::test {

// A helper process a test starts (a private bus daemon, a fake system service): its standard
// input and output are pipes to the test. It is stopped by its PID, SIGTERM then SIGKILL, and
// reaped when the object goes away, so no test leaves a process behind.
class ChildProcess {
 public:
  // Starts argv[0] (an absolute path) with the test's environment, and SIGINT, SIGTERM and SIGHUP
  // at their defaults whatever the test program inherited; nothing when it cannot start.
  static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv);
  // The same for a fake service that says "ready" on its first line once it serves: waits for
  // that line. A test failure that names `what` ("the fake login1"), and nothing, when it does
  // not start or says anything else.
  static std::optional<ChildProcess> spawnReady(const std::vector<std::string>& argv,
                                                const std::string& what);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // One line of the child's output without its newline; nothing on end of output or time-out.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool writeLine(const std::string& line);
  // Sends `signal` and waits at most `timeout` for the child to end: its wait status (as waitpid
  // gives it), or nothing while it still runs (stop() then insists).
  std::optional<int> terminateWith(int signal, std::chrono::milliseconds timeout);
  // Waits at most `timeout` for the child to end by itself: its wait status, or nothing.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // Stops and reaps the child; later calls do nothing.
  void stop();

 private:
  ChildProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace tessaranth::test
