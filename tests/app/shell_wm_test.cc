// The application shell of the real program as a desktop meets it: a normal instance (no
// developer home) on the display with a window manager, with a tray of either kind or none. The
// tray holds its icon; its menu, read the way a desktop reads it, offers the host's commands and
// follows the link; without a tray the window stands in; a second start hands over and ends.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/x_connection.h"
#include "support/child_process.h"
#include "support/host_process_rig.h"
#include "support/host_window_watch.h"
#include "support/private_system_bus.h"
#include "support/test_display.h"
#include "support/x_window_probe.h"
#include "wire/json.h"
#include "wire/user_defaults.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

std::string supportFolder() {
  if (const char* source = std::getenv("TESSARANTH_SOURCE_DIR")) {
    return std::string(source) + "/tests/support";
  }
  return std::filesystem::path(__FILE__).parent_path().parent_path().string() + "/support";
}

bool exitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The tray of a desktop that speaks StatusNotifierItem: fake_status_watcher.py on a private
// session bus, which reads and clicks the registered item's menu.
class FakeTray {
 public:
  explicit FakeTray(const PrivateSystemBus& bus) {
    auto process = ChildProcess::spawn(
        {"/usr/bin/python3", supportFolder() + "/fake_status_watcher.py", bus.address()});
    if (!process) throw std::runtime_error("cannot start /usr/bin/python3 for the fake tray");
    if (process->readLine() != "ready") throw std::runtime_error("the fake tray did not start");
    process_.emplace(std::move(*process));
  }

  // Whether an item registered within the time.
  bool waitForItem() {
    while (auto line = process_->readLine(30s)) {
      if (line->starts_with("registered ")) return true;
    }
    return false;
  }
  // The top-level labels of the item's menu; empty when it cannot be read.
  std::vector<std::string> layout() {
    const auto answer = query("layout");
    if (!answer) return {};
    std::vector<std::string> labels;
    for (const auto& label : JsonValue::parse(*answer)) labels.push_back(label.get<std::string>());
    return labels;
  }
  bool click(const std::string& label) { return query("click " + label).has_value(); }

 private:
  std::optional<std::string> query(const std::string& command) {
    if (!process_->writeLine(command)) return std::nullopt;
    while (auto line = process_->readLine(10s)) {
      if (line->starts_with("registered ")) continue;  // the item registering again
      if (*line == "ok") return std::string();
      if (line->starts_with("ok ")) return line->substr(3);
      ADD_FAILURE() << "the fake tray answered \"" << *line << "\" to \"" << command << "\"";
      return std::nullopt;
    }
    ADD_FAILURE() << "the fake tray did not answer \"" << command << "\"";
    return std::nullopt;
  }

  std::optional<ChildProcess> process_;
};

class ShellWmTest : public ::testing::Test {
 protected:
  ShellWmTest() {
    // A normal instance: its support folder, settings and runtime folder in the rig's home, the
    // rig's pairing store (one paired phone) as its own.
    unsetenv("TESSARANTH_HOME");
    unsetenv("QT_QPA_PLATFORM");
    setenv("TESSARANTH_VERBOSE", "1", 1);
    const auto& home = rig.home;
    std::filesystem::create_directories(home / "home");
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "runtime");
    chmod((home / "runtime").c_str(), 0700);
    std::filesystem::rename(home / "support", home / "data" / "Tessaranth");
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  }

  // As after an earlier launch: the first-launch window does not open again.
  void launchedBefore() {
    UserDefaults(UserDefaults::defaultLocation()).set("launchedBefore", true);
  }

  std::optional<ChildProcess> start() { return rig.startHost(TESSARANTH_EXECUTABLE); }
  // The program with its log lines on the output the test reads, and `arguments`.
  static std::optional<ChildProcess> startLogged(std::vector<std::string> arguments = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                     TESSARANTH_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess::spawn(argv);
  }
  // Lines of `process` until one holds `marker`, all of them in `seen`; false after the time.
  static bool readUntil(ChildProcess& process, const std::string& marker, std::string& seen) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = process.readLine(1s);
      if (!line) continue;
      seen += *line + "\n";
      if (line->find(marker) != std::string::npos) return true;
    }
    return false;
  }

  // Our main windows that the window manager shows now.
  std::vector<std::uint32_t> shownWindows() {
    std::vector<std::uint32_t> shown;
    for (std::uint32_t window : probe.items(probe.root(), "_NET_CLIENT_LIST")) {
      if (probe.bytes(window, "_NET_WM_NAME") == "Vembarlow" && probe.viewable(window)) {
        shown.push_back(window);
      }
    }
    return shown;
  }
  bool windowShown() {
    return XWindowProbe::waitFor([&] { return !shownWindows().empty(); }, 30s);
  }

  // The managed window whose WM_CLASS holds `name`; 0 when none.
  std::uint32_t clientOfClass(const std::string& name) {
    for (std::uint32_t window : probe.items(probe.root(), "_NET_CLIENT_LIST")) {
      const auto wmClass = probe.bytes(window, "WM_CLASS");
      if (wmClass && wmClass->find(name) != std::string::npos) return window;
    }
    return 0;
  }

  // Whether a viewable window of ours sits inside `embedder`, as a docked tray icon does.
  bool holdsOurWindow(std::uint32_t embedder) {
    xcb_connection_t* c = x->raw();
    std::vector<xcb_window_t> pending{embedder};
    while (!pending.empty()) {
      const xcb_window_t window = pending.back();
      pending.pop_back();
      auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
      if (!tree) continue;
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const auto wmClass = probe.bytes(children[i], "WM_CLASS");
        if (wmClass && wmClass->find("tessaranth") != std::string::npos &&
            probe.viewable(children[i])) {
          std::free(tree);
          return true;
        }
        pending.push_back(children[i]);
      }
      std::free(tree);
    }
    return false;
  }

  WmDisplayLock lock;
  HostProcessRig rig{HostProcessRig::Display::xvfbWm};
  XWindowProbe probe{testWmDisplay()};
  std::unique_ptr<XConnection> x = wmConnection();
};

TEST_F(ShellWmTest, WithoutATrayTheWindowMapsAndASecondStartHandsOver) {
  launchedBefore();  // set up and launched before: only the missing tray brings the window
  auto first = start();
  ASSERT_TRUE(first);
  ASSERT_TRUE(windowShown()) << "the window did not map at start";
  const std::uint32_t window = shownWindows().front();

  // Closed, it only hides; a second start asks the first to show it again and ends with 0.
  probe.sendToWindow(window, "WM_PROTOCOLS",
                     {probe.atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME, 0, 0, 0});
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return shownWindows().empty(); }))
      << "the window did not close";
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_TRUE(exitedWith(second->waitForExit(30s), 0));
  EXPECT_TRUE(windowShown()) << "the first instance did not show its window";
  EXPECT_EQ(shownWindows().size(), 1u);
  EXPECT_FALSE(first->waitForExit(0ms)) << "the first instance ended";
}

TEST_F(ShellWmTest, TrayHoldsTheIconAndALaterLaunchMapsNoWindow) {
  launchedBefore();
  auto trayer = ChildProcess::spawn({"/usr/bin/trayer", "--edge", "top", "--align", "right",
                                     "--widthtype", "pixel", "--width", "200", "--height", "32"});
  ASSERT_TRUE(trayer);
  std::uint32_t panel = 0;
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return (panel = clientOfClass("trayer")) != 0; }))
      << "trayer did not start";

  auto host = start();
  ASSERT_TRUE(host);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return holdsOurWindow(panel); }, 30s))
      << "the tray holds no icon of ours";
  // The window step runs in the same pass as the status item, before the icon docks.
  probe.sync();
  EXPECT_TRUE(shownWindows().empty());
}

TEST_F(ShellWmTest, StatusNotifierMenuRunsTheCommandsAndFollowsTheLink) {
  launchedBefore();
  PrivateSystemBus bus(BusKind::session);
  ASSERT_TRUE(bus.running());
  FakeTray tray(bus);
  auto host = start();
  ASSERT_TRUE(host);
  ASSERT_TRUE(tray.waitForItem()) << "no status item registered";

  // A paired phone that is not linked: the phone item shows, disabled.
  const std::vector<std::string> waiting = {"Waiting for your phone (off)",
                                            "---",
                                            "Open Vembarlow",
                                            "Show Phone Screen (off)",
                                            "Send to Phone…",
                                            "---",
                                            "Connect to a Computer…",
                                            "---",
                                            "Check for Updates… (off)",
                                            "Settings…",
                                            "About Vembarlow",
                                            "Quit Vembarlow"};
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return tray.layout() == waiting; }))
      << "menu: " << JsonValue(tray.layout()).dump();
  EXPECT_TRUE(shownWindows().empty());

  ASSERT_TRUE(tray.click("Open Vembarlow"));
  EXPECT_TRUE(windowShown()) << "Open Vembarlow did not map the window";

  // The paired phone links: the menu's first row says so.
  const int fd = connectWhenListening(rig.port);
  ASSERT_GE(fd, 0);
  HostViewer::Options options;
  options.clientInfo = JsonValue{{"client", "android"}, {"name", "Test Phone"}};
  options.settings = JsonValue{{"video", false}, {"audio", false}};
  HostViewer phone(rig, fd, options);
  ASSERT_EQ(phone.startViewing(30s), std::nullopt);
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    const auto labels = tray.layout();
    return !labels.empty() && labels.front() == "Linked · Test Phone (off)";
  })) << "menu: "
      << JsonValue(tray.layout()).dump();
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    const auto labels = tray.layout();
    return labels.size() > 4 && labels[3].rfind("Show Phone", 0) == 0 &&
           labels[4] == "Disconnect Phone";
  })) << "menu: "
      << JsonValue(tray.layout()).dump();
}

TEST_F(ShellWmTest, PairingLinkOfASecondStartReachesTheFirstAndIsNeverLogged) {
  launchedBefore();
  auto first = startLogged();
  ASSERT_TRUE(first);
  std::string seen;
  ASSERT_TRUE(readUntil(*first, "main window opens at start", seen)) << seen;

  const std::string code = "Q7XK2MWP";
  const std::string link = "tessaranth://pair?v=1&n=Studio&a=192.0.2.7&c=" + code;
  auto second = startLogged({link});
  ASSERT_TRUE(second);
  std::string secondSeen;
  while (auto line = second->readLine(30s)) secondSeen += *line + "\n";
  EXPECT_TRUE(exitedWith(second->waitForExit(30s), 0)) << secondSeen;
  // The viewer side takes it into the connect window; no line holds anything of it.
  EXPECT_TRUE(readUntil(*first, "viewer: connect window", seen)) << seen;
  EXPECT_EQ(seen.find(code), std::string::npos) << seen;
  EXPECT_EQ(secondSeen.find(code), std::string::npos) << secondSeen;
}

}  // namespace
}  // namespace tessaranth::test
