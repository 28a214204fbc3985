// What the main window costs while nothing happens: the real program, started as the host tests
// start it (a private home with one paired device, no relay), shows its window on the
// window-manager display with the pairing card and its countdown; nothing links. The program's
// processor time (every thread) is read over 30 s with the card shown, then over 30 s after the
// window was closed (it hides), each after a few seconds to settle.
//
// Prints `ratio ui-idle-cpu <value>`: processor time with the card shown ÷ with the window
// hidden. Goal: at most 2 (the card redraws only its countdown's figures and ring, once a second).
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/test_display.h"
#include "support/x_window_probe.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 4s;
constexpr auto kMeasured = 30s;

// Processor time of every thread of `pid` so far, in nanoseconds (the scheduler's own account);
// nothing when the process is gone.
std::optional<double> processorNanos(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  double total = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream stat(task.path() / "schedstat");
    double onCpu = 0;
    if (stat >> onCpu) {
      total += onCpu;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return total;
}

// Processor time over `span`, in milliseconds.
std::optional<double> idleCost(pid_t pid, std::chrono::seconds span) {
  const auto before = processorNanos(pid);
  std::this_thread::sleep_for(span);
  const auto after = processorNanos(pid);
  if (!before || !after) return std::nullopt;
  return (*after - *before) / 1e6;
}

int run() {
  test::HostProcessRig rig{test::HostProcessRig::Display::xvfbWm};
  setenv("TESSARANTH_VERBOSE", "1", 1);
  // The developer hook that shows the window of an instance with its own home, at its own size.
  setenv("TESSARANTH_SHOW_WINDOW", "600x780", 1);
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("QT_SCALE_FACTOR");
  const std::filesystem::path logPath = rig.home / "host.log";
  auto host = rig.startHost(TESSARANTH_EXECUTABLE, logPath);
  if (!host) {
    std::fprintf(stderr, "ui-idle-cpu: cannot start %s\n", TESSARANTH_EXECUTABLE);
    return 1;
  }
  test::HostLog log(logPath);
  const auto line = log.waitForLine(
      [](const std::string& text) { return text.find("main window ") != std::string::npos; }, 60s);
  if (!line) {
    std::fprintf(stderr, "ui-idle-cpu: no main window\n%s", log.text().c_str());
    return 1;
  }
  const auto window = static_cast<std::uint32_t>(
      std::stoul(line->substr(line->find("main window ") + std::string("main window ").size())));
  test::XWindowProbe x(test::testWmDisplay());
  if (!test::XWindowProbe::waitFor([&] { return x.viewable(window); }, 20s)) {
    std::fprintf(stderr, "ui-idle-cpu: the window never showed\n%s", log.text().c_str());
    return 1;
  }

  std::this_thread::sleep_for(kSettle);
  const auto shown = idleCost(host->pid(), kMeasured);

  // Closing hides the window, as the user's close does.
  x.sendToWindow(window, "WM_PROTOCOLS", {x.atom("WM_DELETE_WINDOW"), 0, 0, 0, 0});
  if (!test::XWindowProbe::waitFor([&] { return !x.viewable(window); }, 20s)) {
    std::fprintf(stderr, "ui-idle-cpu: the window did not hide\n%s", log.text().c_str());
    return 1;
  }
  std::this_thread::sleep_for(kSettle);
  const auto hidden = idleCost(host->pid(), kMeasured);
  host->terminateWith(SIGTERM, 15s);
  if (!shown || !hidden || *hidden <= 0) {
    std::fprintf(stderr, "ui-idle-cpu: the program ended while measured\n%s", log.text().c_str());
    return 1;
  }
  std::fprintf(stderr, "ui-idle-cpu: %.0f ms with the pairing card shown, %.0f ms hidden (30 s)\n",
               *shown, *hidden);
  std::printf("ratio ui-idle-cpu %.3f\n", *shown / *hidden);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
