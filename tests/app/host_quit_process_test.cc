// The real executable quits within a bound whatever its parts are doing: here its X server stops
// answering, so every part that waits on X (the displays' teardown, capture, the main thread's
// own polls) never ends. The host names what it did not wait for and still ends with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/scoped_env.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// An X server of the test's own, so that stopping it disturbs no other test.
class PrivateXvfb {
 public:
  PrivateXvfb()
      : server_(ChildProcess::spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                     "800x600x24", "-nolisten", "tcp", "-noreset"})) {
    if (!server_) return;
    if (auto number = server_->readLine(30s)) display_ = ":" + *number;
  }
  ~PrivateXvfb() {
    if (server_) kill(server_->pid(), SIGCONT);
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  const std::optional<std::string>& display() const { return display_; }
  // The server stops answering (and answers again when the object goes).
  void freeze() { kill(server_->pid(), SIGSTOP); }

 private:
  std::optional<ChildProcess> server_;
  std::optional<std::string> display_;
};

TEST(HostQuit, EndsWithZeroWithinItsBoundWhenPartsNeverEndAndNamesThem) {
  const ScopedEnv verbose("TESSARANTH_VERBOSE", "1");
  HostProcessRig rig;
  PrivateXvfb x;
  ASSERT_TRUE(x.display()) << "no private Xvfb";
  const ScopedEnv display("DISPLAY", x.display()->c_str());
  const std::filesystem::path logPath = rig.home / "host.log";
  auto host = rig.startHost(TESSARANTH_EXECUTABLE, logPath);
  ASSERT_TRUE(host);
  const int fd = connectWhenListening(rig.port);
  ASSERT_GE(fd, 0) << "the host never listened on port " << rig.port;
  close(fd);

  x.freeze();
  // Long enough for the host's periodic work on X to be caught waiting for the server.
  std::this_thread::sleep_for(1500ms);
  // A hangup quits as a termination does.
  const std::optional<int> status = host->terminateWith(SIGHUP, 30s);
  HostLog log(logPath);
  ASSERT_TRUE(status) << "the host did not end within 30 s of SIGHUP\n" << log.text();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << log.text();
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(log.text().find(" did not end in time; quitting without "), std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace tessaranth::test
