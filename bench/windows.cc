// The window list against the X server's own floor, on the window-manager display of
// `make bench` (openbox with four desktops) with 80 windows that a helper process owns.
// Prints, in one run:
//   latency window-list-80 <median> <p95>  (a full build: from a subscription to the list
//                                           handed to the peer, with the snapshot on the main
//                                           queue and the clients read on the windows queue)
//   latency x-roundtrip <median> <p95>     (one GetInputFocus round trip: the least any read of
//                                           the server costs)
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x11_displays.h"
#include "platform/x_desktop_layer.h"
#include "report.h"
#include "services/windows_service.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "wire/json.h"

namespace tessaranth::bench {
namespace {

// The helper opens this many windows, and both the workspace snapshot and the first list must hold
// exactly as many. The failure text and the printed name `window-list-80` spell the number out, so
// they have to change with it.
constexpr int kWindows = 80;
// Added to the measured runs and dropped from the results: 65 subscriptions give 60 samples, 505
// round trips give 500.
constexpr int kWarmUps = 5;
constexpr int kRuns = 60;
constexpr int kRoundTrips = 500;

double millis(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// std::exit does not unwind the stack, so the destructors of main's locals do not run on this
// path.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "windows bench: %s\n", what.c_str());
  std::exit(1);
}

// Since fail() does not return, std::get is reached only when the variant holds a T.
template <typename T>
T opened(std::variant<T, XUnavailable> result) {
  if (auto* failure = std::get_if<XUnavailable>(&result)) fail(failure->message());
  return std::move(std::get<T>(result));
}

// Polls on the calling thread, about every 10 ms, and gives up after 20 s. The deadline is tested
// before each call of `done`, so a condition that comes true during the last sleep still counts as
// a timeout.
bool waitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    ::usleep(10'000);
  }
  return false;
}

// Uses a connection of its own, so no other requests of this process share its stream.
std::vector<double> roundTrips(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) fail("cannot open the display");
  std::vector<double> result;
  for (int i = 0; i < kRoundTrips + kWarmUps; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // Waiting for the reply also flushes the request, so each pass is one full round trip. The
    // reply is malloc'd by xcb and belongs to the caller.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (i >= kWarmUps) result.push_back(millis(std::chrono::steady_clock::now() - start));
  }
  xcb_disconnect(c);
  return result;
}

}  // namespace
}  // namespace tessaranth::bench

int main() {
  using namespace tessaranth;
  using namespace tessaranth::bench;
#ifndef TESSARANTH_TEST_WINDOWS
  std::printf("note: windows needs the helper window program of the test build\n");
  return 0;
#else
  const std::string display = test::testWmDisplay();
  test::WmDisplayLock lock;
  auto layer = opened(XDesktopLayer::open(display, nullptr));
  test::TempFolder folders("windows-bench-apps");
  auto workspace = std::make_shared<DesktopWorkspace>(
      layer, SerialQueue::make("tessaranth.workspace"),
      DesktopWorkspace::Sources{ProcFolder(),
                                ApplicationFolders({folders.path()}),
                                {},
                                static_cast<std::int32_t>(::getpid())});
  if (!waitFor([&] { return workspace->snapshot()->windowManager; })) fail("no window manager");

  test::TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, display);
  for (int i = 0; i < kWindows; ++i) {
    // A grid of eight columns: window 79 lands at 2240,1170. Rows are 130 apart but windows are
    // 240 high, so neighbouring rows overlap. The title's space is written as %20 because spaces
    // separate the fields.
    helper.newWindow("title=Document%20" + std::to_string(i) + " size=320x240 at=" +
                     std::to_string((i % 8) * 320) + "," + std::to_string((i / 8) * 130));
  }
  const auto pid = static_cast<std::int32_t>(helper.pid());
  // The app entry can be null until the snapshot knows the helper's pid, hence the check before
  // counting.
  if (!waitFor([&] {
        const auto* app = workspace->snapshot()->app(pid);
        return app && app->windows.size() == static_cast<std::size_t>(kWindows);
      })) {
    fail("the helper's windows were not all managed");
  }

  std::shared_ptr<XConnection> connection(opened(XConnection::open(display)));
  auto main = SerialQueue::make("tessaranth.bench-main");
  WindowsService::Dependencies deps;
  deps.main = main;
  deps.queue = SerialQueue::make("tessaranth.windows");
  deps.workspace = workspace;
  // The init-capture builds one X11Displays, which the callback keeps and reuses for each call.
  deps.outputs = [displays = X11Displays(connection)] { return displays.outputs(); };
  auto service = WindowsService::make(std::move(deps));

  // Each run is a new subscriber, whose first list is a build of its own.
  std::vector<double> builds;
  for (int i = 0; i < kWarmUps + kRuns; ++i) {
    auto peer = test::RecordingSession::make("bench-" + std::to_string(i));
    const auto start = std::chrono::steady_clock::now();
    // Capturing `peer` by reference is sound because the sync call below runs on the same serial
    // queue, so this task has ended before `peer` leaves scope.
    main->async([&] { service->handle(peer, MsgType::windowsSubscribe, JsonValue::object()); });
    if (!peer->waitForSent(1, std::chrono::milliseconds(10'000))) fail("no list came");
    const double ms = millis(std::chrono::steady_clock::now() - start);
    // Checked once, in a warm-up run and after the clock was read, so parsing does not enter the
    // samples.
    if (i == 0) {
      const auto list = parseJson(peer->sentOf(MsgType::windowsList).front());
      if (!list || (*list)["windows"].size() != static_cast<std::size_t>(kWindows)) {
        fail("the list does not hold the 80 windows");
      }
    }
    if (i >= kWarmUps) builds.push_back(ms);
    // Synchronous, so one subscriber is gone before the next one starts its clock.
    main->sync([&] { service->handle(peer, MsgType::windowsUnsubscribe, JsonValue::object()); });
  }
  // Drops this reference on the queue where the service's calls ran, after the last of them.
  main->sync([&] { service.reset(); });

  printLatency("window-list-80", builds);
  printLatency("x-roundtrip", roundTrips(display));
  return 0;
#endif
}
