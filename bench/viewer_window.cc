// The viewer window glass to glass at 1920x1080 and 60 fps: a painter draws a coded block on the
// private X server 60 times a second, the real host (X capture, our converter, x264, a real
// session) streams it over loopback TCP to a peer whose remote view is a 1920 × 1080 window on
// the window-manager server, and a frame probe reads that window's pixels through MIT-SHM at
// 1 kHz: from the paint to the first sight of its number in the window.
//
// Prints "latency viewer-glass-1080p60 <median> <p95>" and "ratio viewer-glass-fps <distinct
// pictures a second ÷ 60>". In the same run, bench_stream_latency prints "latency
// e2e-1080p60" (paint to decoded, no window): the window's share is the difference; the goals
// are a median within 8 ms of it, a 95th percentile within one frame (17 ms) of its, and at
// least 58 distinct pictures a second (a ratio of at least 0.967).
//
// The window needs a server with a window manager: the bench runner's (TESSARANTH_TEST_WM_DIR),
// else one of its own started with scripts/test-wm.sh.

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "painted_scene.h"
#include "platform/x_connection.h"
#include "report.h"
#include "stream/stream_pipeline_factory.h"
#include "support/child_process.h"
#include "support/fake_host.h"
#include "support/fake_pipeline_displays.h"
#include "support/frame_probe.h"
#include "support/manual_queue.h"
#include "support/peer_view_session.h"
#include "support/screen_painter.h"
#include "support/stream_test_peer.h"
#include "support/test_display.h"
#include "viewerwindow/remote_view.h"

namespace tessaranth::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRunSeconds = 12;
constexpr double kWarmUpSeconds = 3;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A server with a window manager for the bench's own use, stopped when the object goes.
class OwnWmServer {
 public:
  OwnWmServer() : folder_(makeFolder()) { run("start"); }
  ~OwnWmServer() {
    run("stop");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string display() const {
    std::ifstream file(folder_ / "display");
    std::string display;
    std::getline(file, display);
    return display;
  }

 private:
  static std::filesystem::path makeFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessaranth-bench-wm-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }
  void run(const char* action) {
    auto script = test::ChildProcess::spawn(
        {"/bin/bash", std::string(TESSARANTH_SOURCE_ROOT) + "/scripts/test-wm.sh", action,
         folder_.string()});
    if (script) script->waitForExit(std::chrono::seconds(30));
  }
  std::filesystem::path folder_;
};

struct Run {
  std::vector<double> latencies;
  double distinctPerSecond = 0;
};

std::optional<Run> measure(const std::string& plain, const std::string& wm) {
  auto opened = XConnection::open(plain);
  if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) {
    std::fprintf(stderr, "viewer_window: no X display %s\n", plain.c_str());
    return std::nullopt;
  }
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  if (monitor.width != kWidth || monitor.height != kHeight) {
    std::printf("note: no 1920x1080 display here; viewer-glass-1080p60 streams %dx%d\n",
                monitor.width, monitor.height);
  }
  {
    test::ScreenPainter painter(plain);
    painter.fill(0, 0, monitor.width, monitor.height, 0x202020);
    painter.sync();
  }

  // The host.
  test::FakeHost host;
  auto displays =
      std::make_shared<test::FakePipelineDisplays>(SerialQueue::make("tessaranth.displays"));
  const Size size{double(monitor.width), double(monitor.height)};
  displays->current =
      TargetDisplay{monitor.id, size, size, Point{double(monitor.x), double(monitor.y)}};
  StreamPipelineFactory factory({displays, screenCaptures(plain), videoEncoders(), nullptr,
                                 StreamPipelineFactory::cursorsOf(plain)});
  host.pipelineFactory = [factory](StreamPipelineWiring wiring) {
    return factory.make(std::move(wiring));
  };

  // The viewer: its video on a queue of its own, its view in a window of the picture's size.
  auto video = RemoteVideo::make(SerialQueue::make("tessaranth.bench.main"));
  auto session = std::make_shared<test::PeerViewSession>(video, ScreenSize{kWidth, kHeight});
  test::ManualQueue main;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ui::RemoteView(session, main));
  window.resize(kWidth, kHeight);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window, 10000)) {
    std::fprintf(stderr, "viewer_window: the window was never shown\n");
    return std::nullopt;
  }

  test::StreamTestPeer::Options options;
  options.clientInfo = JsonValue{{"client", "linux"},
                                 {"name", "Viewer Window Bench"},
                                 {"decoders", JsonValue::array({"avc"})},
                                 {"viewport", JsonValue{{"w", kWidth}, {"h", kHeight}}}};
  options.settings = JsonValue{
      {"video", true}, {"audio", false}, {"fps", 60}, {"resolution", "ultra"}, {"codec", "auto"}};
  options.keepPictures = false;
  // The view's decoder is the one that counts: the peer only acknowledges the frames.
  options.readStream = false;
  options.onRecord = [session](std::uint8_t type, const Bytes& payload) {
    session->record(type, payload);
  };
  test::StreamTestPeer peer(host, options);
  if (!peer.paired()) {
    std::fprintf(stderr, "viewer_window: the peer did not pair\n");
    return std::nullopt;
  }
  session->attach(peer.peer());

  // The painter: paint n shows the number n, asked for at draws[n].
  std::mutex mutex;
  std::vector<double> draws;
  std::atomic<bool> done = false;
  const double start = steadyNow();
  const double warm = start + kWarmUpSeconds;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(kRunSeconds));
  std::thread painterThread =
      paintFor(plain, monitor, Scene::codedBlock, kRunSeconds, [&](double at) {
        std::lock_guard lock(mutex);
        draws.push_back(at);
      });

  // The probe, on its own thread and connection, while this thread runs the window.
  std::vector<test::FrameProbe::Sighting> sightings;
  std::thread probeThread([&] {
    auto probe = test::FrameProbe::forWindow(wm, static_cast<std::uint32_t>(window.winId()));
    if (probe) {
      // Only the block: a read of the whole window would cost the server a full copy a
      // millisecond.
      const XRect area = probe->area();
      probe->setArea(XRect{area.x, area.y, kCodedBlockSide, kCodedBlockSide});
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      sightings =
          probe->watchCodes(XRect{0, 0, kCodedBlockSide, kCodedBlockSide}, left,
                            [](const std::vector<test::FrameProbe::Sighting>&) { return false; });
    }
    done = true;
  });
  while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
  probeThread.join();
  painterThread.join();
  session->attach(nullptr);

  Run run;
  int distinct = 0;
  for (const auto& seen : sightings) {
    const double at = std::chrono::duration<double>(seen.at.time_since_epoch()).count();
    if (at < warm) continue;
    ++distinct;
    std::lock_guard lock(mutex);
    if (seen.number >= draws.size() || draws[seen.number] > at) continue;
    run.latencies.push_back((at - draws[seen.number]) * 1000);
  }
  run.distinctPerSecond = distinct / (kRunSeconds - kWarmUpSeconds);
  std::fprintf(stderr, "viewer_window: %zu pictures timed, %.1f distinct a second\n",
               run.latencies.size(), run.distinctPerSecond);
  if (run.latencies.size() < 10) return std::nullopt;
  return run;
}

int run(const std::string& plain, const std::string& wm) {
  const auto measured = measure(plain, wm);
  if (!measured) return 1;
  printLatency("viewer-glass-1080p60", measured->latencies);
  std::printf("ratio viewer-glass-fps %.4f\n", measured->distinctPerSecond / 60);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main(int argc, char** argv) {
  using namespace tessaranth;
  const std::string plain = test::testDisplay();
  std::optional<bench::OwnWmServer> own;
  std::string wm;
  try {
    wm = test::testWmDisplay();
  } catch (const std::exception&) {
    own.emplace();
    wm = own->display();
  }
  // The window goes to the window-manager server, never to a display the bench inherits.
  setenv("DISPLAY", wm.c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  std::vector<char*> args(argv, argv + argc);
  std::string flag = "-platform";
  std::string xcb = "xcb";
  args.insert(args.begin() + 1, {flag.data(), xcb.data()});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  QApplication app(count, args.data());
  return bench::run(plain, wm);
}
