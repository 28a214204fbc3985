// The real program streaming a moving screen to a viewer on a machine whose every core is busy
// (sanitized, as in CI): the viewer's packets stop for good, and the host ends the silent link with
// its whole pipeline (capture, crop threads, encoder) within seconds, answers the same viewer's
// next handshake, and quits within seconds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/crop_scaler.h"
#include "support/busy_cores.h"
#include "support/child_process.h"
#include "support/cut_proxy.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/process_threads.h"
#include "support/scoped_env.h"
#include "support/screen_painter.h"
#include "support/stream_test_peer.h"
#include "support/test_display.h"
#include "support/wait_until.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCropThread = "tessaranth.crop";

// Paints the whole screen over and over with moving stripes, as a playing video changes it, so
// that every frame interval the capture has a whole new picture to grab and crop.
class MovingPicture {
 public:
  explicit MovingPicture(const std::string& display)
      : painter_(std::make_unique<ScreenPainter>(display)), thread_([this] { run(); }) {}
  ~MovingPicture() {
    stop_ = true;
    thread_.join();
  }
  MovingPicture(const MovingPicture&) = delete;
  MovingPicture& operator=(const MovingPicture&) = delete;

 private:
  void run() {
    constexpr int kStripe = 64;
    for (int step = 0; !stop_; ++step) {
      for (int x = 0; x < 4096; x += kStripe) {
        const bool light = ((x / kStripe) + step) % 2 == 0;
        painter_->fill(x, 0, kStripe, 4096, light ? 0xe0c040u : 0x2040a0u);
      }
      painter_->sync();
      std::this_thread::sleep_for(10ms);
    }
  }

  std::unique_ptr<ScreenPainter> painter_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool hasFrames(const StreamSeen& seen) { return !seen.frames.empty(); }

// "[host] session 127.0.0.1:40000: silent for 8s" gives "127.0.0.1:40000".
std::string remoteOf(const std::string& line) {
  const auto begin = line.find("session ");
  const auto end = line.find(": silent for");
  if (begin == std::string::npos || end == std::string::npos || end < begin + 8) return "";
  return line.substr(begin + 8, end - begin - 8);
}

TEST(StreamEndUnderLoad, ASilentViewerEndsWithItsPipelineAndTheHostAnswersAndQuits) {
  XInputLock display;  // the moving picture covers the screen; nobody else draws meanwhile
  const ScopedEnv verbose("TESSARANTH_VERBOSE", "1");
  HostProcessRig rig;
  const std::filesystem::path logPath = rig.home / "host.log";
  auto host = rig.startHost(TESSARANTH_EXECUTABLE, logPath);
  ASSERT_TRUE(host);
  HostLog log(logPath);
  {
    const int probe = connectWhenListening(rig.port);
    ASSERT_GE(probe, 0) << "the host never listened on port " << rig.port;
    close(probe);
  }
  CutProxy proxy(rig.port);
  MovingPicture picture(testDisplay());

  // At 120 frames a second, the most a direct link may ask for: a capture that cannot keep up
  // has the most pictures owed.
  HostViewer::Options options;
  options.keepPictures = false;
  options.settings = JsonValue{{"video", true}, {"audio", false}, {"fps", 120}};
  HostViewer viewer(rig, connectWhenListening(proxy.port(), 10s), options);
  const std::optional<std::string> failure = viewer.startViewing(30s);
  ASSERT_FALSE(failure) << "resume failed: " << *failure;
  ASSERT_TRUE(viewer.waitForStream(hasFrames, 60s)) << "no VIDEO_FRAME within 60 s";

  BusyCores busy;
  // The viewer watches the moving picture for a while on the loaded machine, then its packets
  // stop both ways; the link stays open.
  std::this_thread::sleep_for(4s);
  proxy.stall();
  const std::optional<std::string> silent = log.waitForLine(
      [](const std::string& line) { return line.find(": silent for 8s") != std::string::npos; },
      40s);
  ASSERT_TRUE(silent) << log.text();
  const std::string remote = remoteOf(*silent);
  ASSERT_NE(remote, "") << *silent;

  // The viewer tries again at once, as one whose link broke does.
  HostViewer again(rig, connectWhenListening(rig.port, 10s), options);
  const std::optional<std::string> closed = log.waitForLine(
      [&](const std::string& line) {
        return line.find("session " + remote + ": closed") != std::string::npos;
      },
      10s);
  EXPECT_TRUE(closed) << "no \"closed\" within 10 s of the silence:\n" << log.text();
  const std::optional<std::string> refused = again.startViewing(30s);
  EXPECT_FALSE(refused) << "the next handshake was not answered: " << *refused;
  EXPECT_TRUE(again.waitForStream(hasFrames, 30s)) << "no VIDEO_FRAME to the new link";
  // The silent stream's crop threads went with it: one set at most, the new stream's.
  const int oneSet = CropScaler::defaultThreads();
  EXPECT_TRUE(waitUntil([&] { return threadsNamed(host->pid(), kCropThread) <= oneSet; }, 10s))
      << threadsNamed(host->pid(), kCropThread) << " crop threads, one stream's are " << oneSet;

  // The last viewer leaves: nothing streams, and no crop thread is left.
  again.peer().close();
  EXPECT_TRUE(waitUntil([&] { return threadsNamed(host->pid(), kCropThread) == 0; }, 15s))
      << threadsNamed(host->pid(), kCropThread) << " crop threads with nothing streaming";

  // Still under load, the host quits within seconds of a SIGTERM, every part of it ended: a quit
  // that had to go ahead without one (its deadline ran out) would exit as cleanly.
  const std::optional<int> status = host->terminateWith(SIGTERM, 20s);
  ASSERT_TRUE(status) << "the host did not end within 20 s of SIGTERM:\n" << log.text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log.text();
  EXPECT_EQ(log.text().find(" did not end in time; quitting without"), std::string::npos)
      << "the quit was forced:\n"
      << log.text();
}

}  // namespace
}  // namespace tessaranth::test
