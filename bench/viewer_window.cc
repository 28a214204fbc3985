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
// Then the first picture: opening a viewer window (its session, its link racing to the host in
// process over loopback, its controller) until the remote view has painted the host's screen,
// red here, for the first time. Prints "latency viewer-first-picture <median> <p95>"; in the
// same run bench_viewer_link prints "latency viewer-race-direct" (the link alone): the goal is a
// median at most 60 ms above that one (one key frame's encode, send and decode).
//
// And pairing: through the viewer controller, with the code the in-process host shows, until the
// first picture is painted in the new host's window. Prints "latency viewer-pair-to-picture
// <median> <p95>"; the goal is a median at most 300 ms above viewer-first-picture's (the pairing
// link's 0.2 s close and the pairing handshake).
//
// The window needs a server with a window manager: the bench runner's (TESSARANTH_TEST_WM_DIR),
// else one of its own started with scripts/test-wm.sh.

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "files/file_center.h"
#include "painted_scene.h"
#include "platform/x_connection.h"
#include "report.h"
#include "session/memory_pasteboard.h"
#include "session/session.h"
#include "support/child_process.h"
#include "support/fake_host.h"
#include "support/frame_probe.h"
#include "support/in_process_host.h"
#include "support/loopback_tcp.h"
#include "support/manual_queue.h"
#include "support/memory_viewer_keyring.h"
#include "support/monitor_pipelines.h"
#include "support/peer_view_session.h"
#include "support/screen_painter.h"
#include "support/stream_test_peer.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/viewer_controller_rig.h"
#include "ui/qt_main_queue.h"
#include "viewer/nearby_cache.h"
#include "viewer/remote_audio.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_routes.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_store.h"
#include "viewer_readout_repaint.h"
#include "viewerwindow/qt_viewer_windows.h"
#include "viewerwindow/remote_view.h"
#include "viewerwindow/viewer_window_controller.h"
#include "wire/framed_connection.h"
#include "wire/pairing_store.h"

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
  host.pipelineFactory = test::monitorPipelines(plain, monitor);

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

// --- The first picture -------------------------------------------------------------------------

constexpr int kFirstPictures = 12;
constexpr std::uint32_t kRed = 0xd02020;

// Records when the remote view paints while its session has a picture.
class PaintWatch final : public QObject {
 public:
  PaintWatch(QWidget& view, ViewerSession& session) : session_(session) {
    view.installEventFilter(this);
  }
  std::optional<Clock::time_point> painted;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && session_.hasPicture.get() && !painted)
      painted = Clock::now();
    return false;
  }

 private:
  ViewerSession& session_;
};

bool reddish(QRgb pixel) { return qRed(pixel) > 160 && qGreen(pixel) < 90 && qBlue(pixel) < 90; }

// One viewer window opened on the host until its first painted picture, in milliseconds.
std::optional<double> firstPictureOnce(test::FakeHost& host, test::LoopbackListener& listener,
                                       const ViewerHost& stored,
                                       const std::shared_ptr<ViewerStore>& store,
                                       const std::shared_ptr<PairingStore>& pairing,
                                       const std::shared_ptr<MainQueue>& main) {
  // The host's side of the one connection the link makes.
  std::promise<void> closed;
  std::shared_ptr<Session> hostSession;
  std::thread acceptor([&] {
    test::UniqueFd accepted = listener.accept();
    auto hostQueue = SerialQueue::make("tessaranth.session");
    hostSession = Session::make(FramedConnection::make(accepted.release(), hostQueue), hostQueue,
                                host, host.dependencies());
    hostSession->onClosed = [&closed](const auto&) { closed.set_value(); };
    hostQueue->sync([&] { hostSession->start(); });
  });

  const auto start = Clock::now();
  auto queue = SerialQueue::make("tessaranth.viewer.link");
  ViewerLink::Dependencies linkDeps;
  linkDeps.main = main;
  linkDeps.queue = queue;
  linkDeps.routes = ViewerRoutes::network(queue);
  linkDeps.forcePath = "direct";
  auto link =
      ViewerLink::make(stored.id, store, std::make_shared<NearbyCache>(), Bytes(), linkDeps);
  ViewerSession::Dependencies deps;
  deps.main = main;
  deps.link = link;
  auto video = RemoteVideo::make(main);
  deps.video = video;
  deps.audio = RemoteAudio::make(main, stored.name, true);
  deps.files = FileCenter::make(FileCenter::Dependencies::system(
      main, nullptr, [] { return false; }, [] { return true; }));
  deps.store = store;
  deps.pairing = pairing;
  deps.pasteboard = std::make_shared<MemoryPasteboard>();
  deps.identity = HostIdentity{"Bench Viewer", "1.0", 1};
  auto session = ViewerSession::make(stored, std::move(deps));
  ui::ViewerWindowController::Environment environment;
  environment.main = main.get();
  environment.home = true;
  environment.primaryArea = [] { return std::optional<Rect>(Rect{0, 0, 1280, 800}); };
  environment.screens = [] { return std::vector<Rect>{Rect{0, 0, 1280, 800}}; };
  auto controller = ui::ViewerWindowController::make(session, std::move(environment));
  controller->show(false);
  session->start();

  PaintWatch watch(controller->remote(), *session);
  std::optional<double> millis;
  const auto limit = start + std::chrono::seconds(15);
  while (!millis && Clock::now() < limit) {
    QApplication::processEvents(QEventLoop::AllEvents, 2);
    if (!watch.painted) continue;
    // The paint drew the host's red screen, not the empty canvas.
    ui::RemoteView& view = controller->remote();
    const QImage shown = view.grab(view.pictureRect()).toImage();
    if (!shown.isNull() && reddish(shown.pixel(shown.width() / 2, shown.height() / 2))) {
      millis = std::chrono::duration<double, std::milli>(*watch.painted - start).count();
    } else {
      watch.painted.reset();
    }
  }

  controller->close();
  auto ended = closed.get_future();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ended.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         Clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  acceptor.join();
  controller.reset();
  session.reset();
  // The decoder's last work ends before the video goes, so that its queue is never the one that
  // lets go of it last.
  const auto quiet = Clock::now() + std::chrono::milliseconds(200);
  while (Clock::now() < quiet) QApplication::processEvents(QEventLoop::AllEvents, 5);
  video.reset();
  return millis;
}

std::optional<std::vector<double>> firstPictures(const std::string& plain) {
  auto opened = XConnection::open(plain);
  if (!std::holds_alternative<std::unique_ptr<XConnection>>(opened)) return std::nullopt;
  const Monitor monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
  // The painter's window stays for the whole measure: the host streams it.
  test::ScreenPainter painter(plain);
  painter.fill(0, 0, monitor.width, monitor.height, kRed);
  painter.sync();
  test::TempFolder folder("tessaranth-bench-viewer");
  // Files the host would send land here, never in the user's Downloads.
  setenv("TESSARANTH_DOWNLOADS", (folder.path() / "downloads").c_str(), 1);

  test::FakeHost host;
  host.pipelineFactory = test::monitorPipelines(plain, monitor);
  test::LoopbackListener listener;

  auto main = std::make_shared<MainQueue>();
  ui::QtMainQueue pump(*main);
  auto store = ViewerStore::create(folder.path() / "viewer", *main,
                                   std::make_shared<test::MemoryViewerKeyring>());
  auto pairing = PairingStore::create(folder.path() / "pairing", *main);
  const PairedDevice device = host.store().addDevice(store->deviceId(), "Bench Viewer");
  ViewerHost stored;
  stored.id = hex(host.store().hostId());
  stored.name = host.hostName();
  stored.port = listener.port();
  stored.addresses = {"127.0.0.1"};
  stored.os = "linux";
  stored.pairedAt = std::chrono::system_clock::now();
  std::optional<bool> added;
  store->add(stored, device.key, [&](bool ok) { added = ok; });
  while (!added) QApplication::processEvents(QEventLoop::AllEvents, 5);
  if (!*added) return std::nullopt;

  std::vector<double> millis;
  for (int i = 0; i <= kFirstPictures; ++i) {
    const auto once = firstPictureOnce(host, listener, stored, store, pairing, main);
    if (!once) {
      std::fprintf(stderr, "viewer_window: no first picture within 15 s\n");
      return std::nullopt;
    }
    if (i > 0) millis.push_back(*once);  // the first one warms up the encoder and decoder
  }
  return millis;
}

int printFirstPictures(const std::string& plain) {
  const auto pictures = firstPictures(plain);
  if (!pictures) return 1;
  printLatency("viewer-first-picture", *pictures);
  return 0;
}

// Notes the first paint of any remote view once it has a picture to paint.
class AnyViewPaintWatch final : public QObject {
 public:
  bool armed = false;
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (armed && event->type() == QEvent::Paint && dynamic_cast<ui::RemoteView*>(watched)) {
      painted = true;
    }
    return false;
  }
};

struct PairOpenings {
  std::vector<double> pairToPicture;
  std::vector<double> firstPicture;
};

// The viewer controller with its real links, sessions and windows against the in-process host
// streaming the plain display: each round pairs with the host's current code and times it to the
// first painted picture, closes the window, opens the stored host again and times that, then
// forgets the host.
std::optional<PairOpenings> measurePairOpenings() {
  constexpr int kRounds = 6;
  test::InProcessHost host(test::InProcessHost::Options{.hostName = "Bench Host", .x11 = true});
  if (!host.start()) {
    std::fprintf(stderr, "viewer_window: the in-process host did not start\n");
    return std::nullopt;
  }
  test::TempFolder folder("tessaranth-bench-viewer");
  auto store = ViewerStore::create(folder / "support", *host.main,
                                   std::make_shared<test::MemoryViewerKeyring>());
  auto pasteboard = std::make_shared<MemoryPasteboard>();
  ui::QtViewerWindows windows(*host.main, nullptr);
  ViewerController::Dependencies deps;
  deps.main = host.main;
  deps.store = store;
  deps.identity = HostIdentity{"Bench Viewer", "1.0", 1};
  deps.windows = &windows;
  deps.makeBrowser = test::quietBrowsing();
  deps.makeSession = [&](const ViewerHost& stored, std::shared_ptr<NearbyCache> nearby) {
    ViewerLink::Dependencies linking;
    linking.main = host.main;
    linking.forcePath = std::nullopt;
    auto link = ViewerLink::make(stored.id, store, std::move(nearby), Bytes(), std::move(linking));
    return ViewerSession::make(stored, ViewerSession::Dependencies::system(
                                           host.main, stored, std::move(link), store, nullptr,
                                           nullptr, pasteboard, nullptr, nullptr));
  };
  deps.quiet = true;
  deps.commands = "";
  auto controller = ViewerController::make(std::move(deps));
  AnyViewPaintWatch watch;
  qApp->installEventFilter(&watch);

  auto pump = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) {
      host.main->runFor(std::chrono::milliseconds(1));
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return done();
  };
  const std::string id = hex(host.store().hostId());
  // Until the open host's picture is painted: armed once the session has a picture.
  auto painted = [&] {
    if (!watch.armed) {
      auto session = controller->session(id);
      if (session && session->hasPicture.get()) watch.armed = true;
    }
    return watch.painted;
  };
  auto timeToPicture = [&](const std::function<void()>& begin) -> std::optional<double> {
    watch.armed = false;
    watch.painted = false;
    const auto start = Clock::now();
    begin();
    if (!pump(painted, std::chrono::seconds(20))) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  PairOpenings openings;
  for (int round = 0; round < kRounds; ++round) {
    const std::string link = "127.0.0.1:" + std::to_string(host.port());
    const std::string code = host.store().currentCode().code;
    const auto paired = timeToPicture([&] { controller->pair(link, code, std::nullopt, nullptr); });
    if (!paired) {
      std::fprintf(stderr, "viewer_window: pairing round %d showed no picture\n", round);
      return std::nullopt;
    }
    openings.pairToPicture.push_back(*paired);
    // The user closes the window (the host is told), and the host lets the session go.
    // RemoteView has no meta-object of its own: found by its C++ type, not by findChild.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      const auto children = window->findChildren<QWidget*>();
      if (std::any_of(children.begin(), children.end(),
                      [](QWidget* child) { return dynamic_cast<ui::RemoteView*>(child); })) {
        window->close();
      }
    }
    auto ended = [&] {
      return controller->state().open->empty() && host.controller().sessionCount() == 0;
    };
    if (!pump(ended, std::chrono::seconds(10))) {
      std::fprintf(stderr, "viewer_window: round %d's window did not close\n", round);
      return std::nullopt;
    }
    const auto opened = timeToPicture([&] { controller->open(id, true); });
    if (!opened) {
      std::fprintf(stderr, "viewer_window: opening round %d showed no picture\n", round);
      return std::nullopt;
    }
    openings.firstPicture.push_back(*opened);
    controller->forget(id);
    if (!pump(ended, std::chrono::seconds(10))) return std::nullopt;
  }
  controller->closeAll();
  qApp->removeEventFilter(&watch);
  return openings;
}

int printPairToPicture() {
  const auto openings = measurePairOpenings();
  if (!openings) return 1;
  printLatency("viewer-pair-to-picture", openings->pairToPicture);
  std::printf("note: viewer-pair-to-picture's host, opened again: median %.1f ms\n",
              median(openings->firstPicture));
  return 0;
}

int run(const std::string& plain, const std::string& wm) {
  const auto measured = measure(plain, wm);
  // The first picture is measured whatever the glass figure gave.
  if (!measured) return (printFirstPictures(plain) | printPairToPicture()) | 1;
  printLatency("viewer-glass-1080p60", measured->latencies);
  std::printf("ratio viewer-glass-fps %.4f\n", measured->distinctPerSecond / 60);
  const int first = printFirstPictures(plain);
  return first | printPairToPicture();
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
  const int status = bench::run(plain, wm);
  bench::readoutRepaintRatio();
  return status;
}
