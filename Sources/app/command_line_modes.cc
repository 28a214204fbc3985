/*
 * Carries out one-shot command-line modes on the session's display. Small readers turn a flag's
 * arguments into values, or into nothing when they do not parse, and the runners and report
 * builders do the work and print or return text. The runners open connections and make queues for
 * themselves, as no application runs around them. Much of the work happens on other threads, so
 * the runners wait for it by polling, a condition variable, a promise or a main queue before they
 * return.
 */
#include "app/command_line_modes.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "app/host_agents.h"
#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "host/login_item.h"
#include "platform/menu_extras.h"
#include "platform/status_probe.h"
#include "platform/system_bus.h"
#include "platform/x11_displays.h"
#include "platform/x_connection.h"
#include "platform/x_desktop_control.h"
#include "platform/x_desktop_layer.h"
#include "platform/x_window_capture.h"
#include "platform/xtest_event_sink.h"
#include "services/windows_service.h"
#include "session/input_injector.h"
#include "stream/captured_window_stream.h"
#include "wire/decimal.h"
#include "wire/log.h"

namespace tessaranth {

std::optional<InputAction> performArgument(const EntryArguments& arguments) {
  auto text = arguments.argument("--perform");
  if (!text) return std::nullopt;
  // There are two ways to fail: 300 does not fit in 8 bits and stops here, while a number that
  // fits but names no action gives nothing in the next step.
  auto number = parseDecimal<std::uint8_t>(*text);
  if (!number) return std::nullopt;
  return inputActionFrom(*number);
}

std::optional<std::int64_t> statsCount(const EntryArguments& arguments) {
  // Checking the flag first keeps "no flag" apart from "no usable number": `--stats 5` gives 5,
  // and both `--stats` and `--stats abc` give 2.
  if (!arguments.has("--stats")) return std::nullopt;
  const auto text = arguments.argument("--stats");
  const auto count = text ? parseDecimal<std::int64_t>(*text) : std::nullopt;
  return count.value_or(2);
}

int runPerform(InputAction action) {
  // Without X nothing can be posted: the caller hears why and gets a failing status.
  auto cannotPost = [action](const XUnavailable& failure) {
    auto line = "can't post " + std::string(inputActionName(action)) + ": " + failure.message();
    Log::info("input: " + line);
    std::fprintf(stderr, "tessaranth: %s\n", line.c_str());
    return 1;
  };
  auto connection = XConnection::openSession();
  // The failure check must come before std::get<0>, which throws when the variant holds the other
  // alternative. The index also relies on the connection being the variant's first type.
  if (auto* failure = std::get_if<XUnavailable>(&connection)) return cannotPost(*failure);
  auto sink = XTestEventSink::create(std::move(std::get<0>(connection)));
  if (auto* failure = std::get_if<XUnavailable>(&sink)) return cannotPost(*failure);
  auto injector = InputInjector::make(std::move(std::get<0>(sink)));
  // The desktop requests get a connection of their own: the keyboard map reads its own
  // connection's notifications.
  auto desktopConnection = XConnection::openSession();
  // Failing to get this second connection is not fatal: the injector just goes without desktop
  // control, and the action is still performed.
  if (auto* opened = std::get_if<std::unique_ptr<XConnection>>(&desktopConnection)) {
    injector->setDesktopControl(
        std::make_unique<XDesktopControl>(std::move(*opened), SystemBus::open()));
  }
  injector->queue().sync([&] { injector->perform(action); });
  // Windows and the desktop get a moment to take the events before the connections close.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return 0;
}

std::vector<std::string> menuExtrasReport() {
  // Stays false both when no connection opens and when the server lacks XTEST. The extras below
  // come from the session bus, so they are asked for in either case.
  bool trusted = false;
  auto connection = XConnection::openSession();
  if (auto* opened = std::get_if<std::unique_ptr<XConnection>>(&connection)) {
    trusted = (*opened)->has(XExtension::xtest);
  }
  std::vector<std::string> lines = {std::string("trusted: ") + (trusted ? "true" : "false")};
  for (auto& line : menuExtras(SystemBus::openSession())) lines.push_back(std::move(line));
  return lines;
}

std::string loginItemStatusLine() {
  // The number printed is the enumerator's own value, so renumbering the status enum would change
  // this output.
  const auto status = LoginItem(LoginItem::forThisApp()).status();
  return "login item: " + std::to_string(static_cast<int>(status));
}

std::optional<std::pair<std::int32_t, std::uint32_t>> showWindowArguments(
    const EntryArguments& arguments) {
  // Positions 1 and 2 are the first and second elements after the flag. The window is unsigned:
  // 3000000000 is accepted there but is too large for the process id, whose limit is 2147483647.
  const auto pidText = arguments.argument("--show-window", 1);
  const auto windowText = arguments.argument("--show-window", 2);
  if (!pidText || !windowText) return std::nullopt;
  const auto pid = parseDecimal<std::int32_t>(*pidText);
  const auto window = parseDecimal<std::uint32_t>(*windowText);
  if (!pid || !window) return std::nullopt;
  return std::pair{*pid, *window};
}

// A failure with the message no reply and no focus gives: space: failed("no reply"), focused:
// false.
std::string showWindowLine(const Desktops::SpaceSwitch& space, bool focused) {
  using Kind = Desktops::SpaceSwitch::Kind;
  std::string outcome;
  switch (space.kind) {
    case Kind::failed:
      outcome = "failed(\"" + space.message + "\")";
      break;
    case Kind::already:
      outcome = "already";
      break;
    case Kind::switched:
      outcome = "switched";
      break;
    case Kind::unknown:
      outcome = "unknown";
      break;
  }
  return "space: " + outcome + ", focused: " + (focused ? "true" : "false");
}

int runShowWindow(std::int32_t pid, std::uint32_t window) {
  // Stays null when the session cannot be opened; the wait is then skipped, and Desktops is built
  // on the null layer.
  std::shared_ptr<XDesktopLayer> layer;
  auto opened = XDesktopLayer::openSession([](std::string_view line) { Log::info(line); });
  if (auto* ready = std::get_if<std::shared_ptr<XDesktopLayer>>(&opened)) layer = *ready;
  auto queue = SerialQueue::make("tessaranth.show-window");
  if (layer) {
    // The layer reads the window manager's clients on its own thread: wait, briefly, until it
    // knows the window (a window it never lists gives "unknown" below).
    std::mutex mutex;
    std::condition_variable changed;
    // The callback takes the mutex although it changes nothing under it: the waiter holds the lock
    // from its test until it sleeps, so a notification cannot slip in between and be missed.
    const auto token = layer->observe(*queue, [&] {
      std::lock_guard lock(mutex);
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(2), [&] {
      const auto model = layer->model();
      const auto* client = model->client(window);
      // A client that is listed but has no desktop yet is not enough, since the switch below needs
      // to know where the window is.
      return client && client->desktop.has_value();
    });
    // Must be released before the sync below: a callback still on the queue needs this mutex, and
    // waiting for it with the lock held would deadlock.
    lock.unlock();
    layer->unobserve(token);
    // An empty task that waits its turn: callbacks queued before unobserve() finish first, while
    // the mutex and condition variable they refer to still exist.
    queue->sync([] {});
  }
  const Desktops desktops(layer);
  std::promise<Desktops::SpaceSwitch> outcome;
  // The reference captures hold because this thread blocks on the future below. It waits outside
  // the queue, which leaves the queue free to deliver the result.
  queue->async([&] {
    desktops.showSpace(window, *queue,
                       [&](Desktops::SpaceSwitch space) { outcome.set_value(std::move(space)); });
  });
  // Focusing waits for the switch's outcome. get() has no time limit, so showSpace() has to call
  // back in every case for this mode to end.
  const auto space = outcome.get_future().get();
  const bool focused = desktops.focus(pid, window);
  std::printf("%s\n", showWindowLine(space, focused).c_str());
  std::fflush(stdout);
  return 0;
}

int runWindowsReport() {
  const auto print = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  auto opened = XConnection::openSession();
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    print(failure->message());
    return 0;
  }
  std::shared_ptr<XConnection> x = std::move(std::get<std::unique_ptr<XConnection>>(opened));
  auto workspace = openDesktopWorkspace(x->displayName());
  if (workspace->desktop()) {
    // The layer reads the window manager on its own thread and the workspace lists its apps
    // after that read; give both up to 5 s (a loaded machine is slow to answer), no longer than
    // they take. The list is built from the workspace's apps.
    for (int i = 0; i < 100 && !workspace->snapshot()->windowManager; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  const Desktops desktops(workspace->desktop());
  const SystemStatus status = LinuxStatusProbe::system()->read();
  print(WindowsService::debugFirstLine(status.accessibility, status.screenRecording,
                                       desktops.desktopsUsable(), desktops.focusUsable()));

  auto main = std::make_shared<MainQueue>();
  WindowsService::Dependencies deps;
  deps.main = main;
  deps.queue = SerialQueue::make("tessaranth.windows");
  deps.workspace = workspace;
  deps.outputs = [displays = X11Displays(x)] { return displays.outputs(); };
  // A missing Composite extension does not end the report: its message is handed to the service as
  // the reason for having no pictures.
  if (auto missing = x->require({XExtension::composite})) deps.noPictures = missing->message();
  deps.frames = SerialQueue::make("tessaranth.windows.frames");
  deps.capture = std::make_shared<XWindowCapture>();
  // Reads frames and capture, so both must be set by now. The streams and the service share the
  // one capture object.
  deps.streams = capturedWindowStreams(deps.frames, deps.capture);
  auto service = WindowsService::make(std::move(deps));
  WindowsService::DebugReport report;
  report.print = print;
  // Posts the stop as main-queue work instead of calling it from wherever the report ends. The
  // captured pointer keeps the queue alive until that work has run.
  report.end = [main] { main->async([main] { main->stop(); }); };
  report.streamSeconds =
      WindowsService::parseStreamSeconds(std::getenv("TESSARANTH_WINDOWS_STREAM"));
  service->debugRun(std::move(report));
  // Blocks here until the report's end posts the stop; the service and the connection live on as
  // locals meanwhile.
  main->run();
  return 0;
}

}  // namespace tessaranth
