// The real executable as a running host: a paired peer connects over loopback TCP, resumes with
// its stored key, views the screen of the test's X server, and the host ends with 0 on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/scoped_env.h"
#include "support/stream_test_peer.h"
#include "support/test_display.h"
#include "support/test_peer.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

class HostProcess : public ::testing::Test {
 protected:
  void SetUp() override { rig = std::make_unique<HostProcessRig>(); }

  std::optional<ChildProcess> startHost() { return rig->startHost(TESSARANTH_EXECUTABLE); }

  static void expectCleanExit(ChildProcess& host, int signal) {
    const std::optional<int> status = host.terminateWith(signal, 10s);
    ASSERT_TRUE(status) << "the host did not end within 10 s of signal " << signal;
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    if (WIFEXITED(*status)) {
      EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
  }

  std::unique_ptr<HostProcessRig> rig;
};

TEST_F(HostProcess, APairedPeerResumesAndViewsAndTheHostEndsWithZeroOnSigterm) {
  XInputLock display;  // the host takes the keyboard's state; nobody else posts meanwhile
  auto host = startHost();
  ASSERT_TRUE(host);
  const int fd = connectWhenListening(rig->port);
  ASSERT_GE(fd, 0) << "the host never listened on port " << rig->port;

  HostViewer viewer(*rig, fd);
  const std::optional<std::string> failure = viewer.startViewing(20s);
  ASSERT_FALSE(failure) << "resume failed: " << *failure;
  ASSERT_TRUE(
      viewer.waitForStream([](const StreamSeen& seen) { return !seen.frames.empty(); }, 30s))
      << "no VIDEO_FRAME within 30 s";
  EXPECT_TRUE(
      viewer.waitForStream([](const StreamSeen& s) { return !s.videoConfigs.empty(); }, 0s));
  EXPECT_TRUE(viewer.waitForStream([](const StreamSeen& s) { return s.errors.empty(); }, 0s));

  expectCleanExit(*host, SIGTERM);
  EXPECT_TRUE(viewer.peer().waitFor([](const TestPeer::State& s) { return s.closed; }, 5s));
}

TEST_F(HostProcess, EndsWithZeroOnAnInterruptOrHangupWhileListening) {
  // A hangup is a closed terminal: the host quits as cleanly as on an interrupt.
  for (const int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    rig = std::make_unique<HostProcessRig>();
    auto host = startHost();
    ASSERT_TRUE(host);
    const int fd = connectWhenListening(rig->port);
    ASSERT_GE(fd, 0) << "the host never listened on port " << rig->port;
    close(fd);
    expectCleanExit(*host, signal);
  }
}

// A peer that says on and off to the statistics faster than their lines may be logged leaves
// lines held when the host quits: they are written before the quit line, which is the last.
TEST_F(HostProcess, HeldLinesComeBeforeTheQuitLine) {
  const ScopedEnv verbose("TESSARANTH_VERBOSE", "1");
  const std::filesystem::path logPath = rig->home / "host.log";
  auto host = rig->startHost(TESSARANTH_EXECUTABLE, logPath);
  ASSERT_TRUE(host);
  const int fd = connectWhenListening(rig->port);
  ASSERT_GE(fd, 0) << "the host never listened on port " << rig->port;
  HostViewer::Options options;
  options.settings = JsonValue{{"video", false}, {"audio", false}};
  HostViewer viewer(*rig, fd, options);
  const std::optional<std::string> failure = viewer.startViewing(20s);
  ASSERT_FALSE(failure) << "resume failed: " << *failure;
  for (int round = 0; round < 10; ++round) {
    viewer.peer().sendRecord(MsgType::statsRequest, Bytes{1});
    viewer.peer().sendRecord(MsgType::statsRequest, Bytes{0});
  }
  viewer.peer().sendRecord(MsgType::statsRequest, Bytes{1});
  HostLog log(logPath);
  for (int passed = 0; passed < 5; ++passed) {
    ASSERT_TRUE(log.waitForLine(
        [](const std::string& line) {
          return line.starts_with("[host] stats: ") && line.ends_with(" watching") &&
                 !line.ends_with(" stopped watching");
        },
        30s))
        << log.text();
  }

  expectCleanExit(*host, SIGTERM);
  std::istringstream text(log.text());
  std::string line;
  std::string last;
  bool heldStats = false;
  while (std::getline(text, line)) {
    if (line.empty()) continue;
    last = line;
    if (line.starts_with("[host] stats: ") && line.ends_with(" more)")) heldStats = true;
  }
  EXPECT_TRUE(heldStats) << log.text();
  EXPECT_EQ(last, "[host] host: quit") << log.text();
}

}  // namespace
}  // namespace tessaranth::test
