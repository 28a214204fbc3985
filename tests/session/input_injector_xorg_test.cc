// The injector on the Xorg dummy-driver server while its monitors are reshaped with xrandr, as a
// person splits a wide screen and undoes it (--setmonitor, --delmonitor): an absolute move of a
// running injector lands where the monitors are now. The server tells of such a monitor with a
// ConfigureNotify on the root window only, no RandR event. The test leaves the server's monitors
// as it found them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/xtest_event_sink.h"
#include "session/input_injector.h"
#include "support/child_process.h"
#include "support/manual_queue.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr char kXrandr[] = "/usr/bin/xrandr";

std::unique_ptr<XConnection> connect(const std::string& display) {
  auto opened = XConnection::open(display);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error("no X connection: " + failure->message());
  }
  return std::move(std::get<std::unique_ptr<XConnection>>(opened));
}

std::unique_ptr<XTestEventSink> xtestSink(const std::string& display) {
  auto sink = XTestEventSink::create(connect(display));
  if (auto* failure = std::get_if<XUnavailable>(&sink)) {
    throw std::runtime_error(failure->message());
  }
  return std::move(std::get<std::unique_ptr<XTestEventSink>>(sink));
}

// xrandr with `arguments` on `display`; whether it ended with status 0.
bool xrandr(const std::string& display, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/env", "DISPLAY=" + display, kXrandr};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto child = ChildProcess::spawn(argv);
  if (!child) return false;
  const auto status = child->waitForExit(30s);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// xrandr's monitor geometry, "w/mmwxh/mmh+x+y" (the millimetres only have to be there).
std::string geometry(const Monitor& m) {
  return std::to_string(m.width) + "/" + std::to_string(m.width / 4) + "x" +
         std::to_string(m.height) + "/" + std::to_string(m.height / 4) + "+" + std::to_string(m.x) +
         "+" + std::to_string(m.y);
}

std::string describe(const std::vector<Monitor>& monitors) {
  std::string text;
  for (const auto& m : monitors) {
    text += " " + m.name + (m.primary ? "*" : "") + " " + std::to_string(m.width) + "x" +
            std::to_string(m.height) + "+" + std::to_string(m.x) + "+" + std::to_string(m.y);
  }
  return text;
}

// Runs xrandr on one display and removes the monitors it defined through this object that are
// still there when the object goes, whatever happened.
class MonitorCommands {
 public:
  explicit MonitorCommands(std::string display) : display_(std::move(display)) {}
  ~MonitorCommands() {
    for (const auto& name : defined_) xrandr(display_, {"--delmonitor", name});
  }
  MonitorCommands(const MonitorCommands&) = delete;
  MonitorCommands& operator=(const MonitorCommands&) = delete;

  bool run(const std::vector<std::string>& arguments) {
    if (arguments.size() >= 2 && arguments[0] == "--setmonitor") {
      // A leading '*' makes the monitor primary; it is not part of the name.
      const std::string name = arguments[1].substr(arguments[1].starts_with('*') ? 1 : 0);
      if (std::find(defined_.begin(), defined_.end(), name) == defined_.end()) {
        defined_.push_back(name);
      }
    }
    const bool done = xrandr(display_, arguments);
    if (done && arguments.size() >= 2 && arguments[0] == "--delmonitor") {
      std::erase(defined_, arguments[1]);
    }
    return done;
  }

 private:
  std::string display_;
  std::vector<std::string> defined_;
};

using Point = std::pair<int, int>;

// Where the injector puts the pointer for the centre (0.5, 0.5) of `m`.
Point centreOf(const Monitor& m) {
  return {static_cast<int>(std::lround(m.x + 0.5 * (m.width - 1))),
          static_cast<int>(std::lround(m.y + 0.5 * (m.height - 1)))};
}

std::string text(Point p) {
  return "(" + std::to_string(p.first) + ", " + std::to_string(p.second) + ")";
}

TEST(InputInjectorXorgTest, AbsoluteMovesFollowMonitorsDefinedAndRemovedWhileRunning) {
  if (const auto reason = xorgSkipReason()) GTEST_SKIP() << *reason;
  if (::access(kXrandr, X_OK) != 0) GTEST_SKIP() << "xrandr is not installed (x11-xserver-utils)";
  const std::string display = testXorgDisplay();
  XorgDisplayLock lock;

  auto probe = connect(display);
  const auto before = probe->monitors();
  ASSERT_EQ(before.size(), 1u) << "the dummy server should show one monitor:" << describe(before);
  const Monitor whole = before.front();
  ASSERT_FALSE(whole.name.empty());
  Monitor left = whole;
  left.width = whole.width / 2;
  Monitor right = left;
  right.x = whole.x + left.width;

  enum class Area { whole, left, right };
  const auto area = [&](Area a) {
    return a == Area::whole ? whole : a == Area::left ? left : right;
  };
  struct Step {
    std::vector<std::string> xrandr;
    Area lands;
  };
  struct Scenario {
    const char* name;
    // Run before the injector starts; its first move lands on `starts`.
    std::vector<std::vector<std::string>> setUp;
    Area starts;
    std::vector<Step> steps;
  };
  // The injector aims at the main display it found at its start: the output's own monitor, or a
  // primary monitor of the user's own.
  const Scenario scenarios[] = {
      {"the output's monitor split in halves and joined again",
       {},
       Area::whole,
       {
           {{"--setmonitor", "tessaranth-right", geometry(right), whole.name}, Area::right},
           {{"--setmonitor", "*tessaranth-left", geometry(left), "none"}, Area::right},
           {{"--delmonitor", "tessaranth-right"}, Area::whole},
           {{"--delmonitor", "tessaranth-left"}, Area::whole},
       }},
      {"a primary monitor without an output removed and defined again",
       {{"--setmonitor", "*tessaranth-half", geometry(left), "none"}},
       Area::left,
       {
           {{"--delmonitor", "tessaranth-half"}, Area::whole},
           {{"--setmonitor", "*tessaranth-half", geometry(right), "none"}, Area::right},
           {{"--delmonitor", "tessaranth-half"}, Area::whole},
       }},
  };

  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    MonitorCommands commands(display);
    for (const auto& arguments : scenario.setUp) ASSERT_TRUE(commands.run(arguments));

    // The injector runs on the test's thread; the sink's own connection reads the pointer.
    auto owned = xtestSink(display);
    XTestEventSink& sink = *owned;
    auto queue = std::make_shared<ManualQueue>();
    auto injector = InputInjector::make(queue, std::move(owned));
    const auto pointer = [&] {
      const auto location = sink.pointer();
      return location ? text({location->x, location->y}) : std::string("nowhere");
    };
    // The server handles one connection's requests in order: the first reading comes after what
    // xrandr changed (so its word of the change is already on the injector's connection), the
    // second after the move.
    const auto centreMove = [&] {
      pointer();
      injector->moveAbsolute(0.5f, 0.5f);
      return pointer();
    };

    EXPECT_EQ(centreMove(), text(centreOf(area(scenario.starts))))
        << "monitors:" << describe(probe->monitors());
    for (const auto& step : scenario.steps) {
      SCOPED_TRACE(step.xrandr.front() + " " + step.xrandr[1]);
      ASSERT_TRUE(commands.run(step.xrandr));
      EXPECT_EQ(centreMove(), text(centreOf(area(step.lands))))
          << "monitors:" << describe(probe->monitors());
    }
  }
  EXPECT_EQ(probe->monitors(), before) << describe(probe->monitors());
}

}  // namespace
}  // namespace tessaranth::test
