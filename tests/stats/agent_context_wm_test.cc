// The agent context end to end on the window-manager display: a helper program plays a terminal
// app (its window class makes a desktop entry "xterm" its identity) and runs a stand-in agent on
// a pseudo-terminal in a project with a command file; a peer linked to a real host session asks
// for the context in its client information and gets it, and stops getting it when it stops
// asking.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x_connection.h"
#include "platform/x_desktop_layer.h"
#include "session/session.h"
#include "stats/agent_context_service.h"
#include "support/fake_host.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_peer.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the agent context service against a real X display and a real process tree, and reads what
// reaches a paired peer. The fixture writes the desktop entry, the command file and the agent link
// first, then builds the workspace, the service and a session joined to the peer by an in-memory
// link. A client information record starts the watch, and contexts come back as records on the
// peer's side. Work is spread over four serial queues, so the test polls for results or drains a
// queue before it reads a count.
constexpr std::uint8_t kAgentContext = byteOf(MsgType::agentContext);

// Keeps the order of arrival, so back() is the latest context.
std::vector<JsonValue> contexts(const TestPeer::State& state) {
  std::vector<JsonValue> found;
  for (const auto& record : state.records) {
    if (record.type == kAgentContext) found.push_back(record.json());
  }
  return found;
}

// Members are destroyed from the last to the first, and the order below relies on it: the display
// lock goes last, and host goes before the service that it points to.
class AgentContextWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window class given to the helper later must equal StartupWMClass. The identity "xterm"
    // is this file's name without its ending, and "XTerm" is its Name. The entry is in place
    // before the workspace is given the folder.
    apps.write("xterm.desktop",
               "[Desktop Entry]\nType=Application\nName=XTerm\nExec=xterm\n"
               "StartupWMClass=AgentTerm\n");
    project.write(".claude/commands/fix.md", "---\ndescription: Fix it\n---\nFix the bug.\n");
    // Nothing is put in this home, so commands of the user who runs the test stay out of the
    // expected list.
    fs::create_directories(home.path());
    // The stand-in agent: a link named "claude" to sleep.
    fs::create_symlink(fs::canonical("/usr/bin/sleep"), project / "claude");

    auto layer = wmDesktopLayer();
    auto connection = XConnection::open(testWmDisplay());
    // An exception in SetUp counts as a fatal failure: the test body is skipped, but TearDown
    // still runs.
    if (auto* failure = std::get_if<XUnavailable>(&connection)) {
      throw std::runtime_error(failure->message());
    }
    x = std::move(std::get<std::unique_ptr<XConnection>>(connection));
    workspace = wmWorkspace(layer, apps.path());
    // The snapshot is filled in over time, so it is polled until it reports a window manager; the
    // test needs one to bring its window to the front.
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }));

    AgentContextService::Dependencies dependencies;
    dependencies.main = main;
    dependencies.queue = agents;
    dependencies.workspace = workspace;
    // The copied pointer keeps the connection open for as long as the service holds this function.
    dependencies.monitors = [x = x] { return x->monitors(); };
    // Layer, home and clock are captured by value, so the function does not reach back into the
    // fixture. The clock is the one of the agents queue.
    dependencies.makeDetection = [layer, home = home.path().string(),
                                  clock = agents->sharedClock()] {
      return std::make_unique<AgentDetection>(
          AgentDetection::Dependencies::live(layer, home, clock));
    };
    service = AgentContextService::make(std::move(dependencies));
    // A plain pointer without ownership, set before the session is made from host.
    host.agents = service.get();

    LinkEnds ends = memoryLink(sessionQueue, peerQueue);
    session = Session::make(ends.host, sessionQueue, host, host.dependencies());
    peer = TestPeer::make(ends.peer, peerQueue);
    sessionQueue->sync([&] { session->start(); });
    peer->pair(host.store().currentCode().code);
    ASSERT_TRUE(peer->waitFor([](const TestPeer::State& s) { return s.records.size() >= 2; }));
    // The test waits for the window manager before the peer speaks again; a link silent for 8 s
    // is closed.
    peer->keepAlive();
  }

  void TearDown() override {
    // SetUp may have stopped before the session was made; the queues are still drained below.
    if (session) {
      peer->close();
      session->close("test over");
      peer->waitFor([](const TestPeer::State& s) { return s.closed; });
      sessionQueue->sync([] {});
    }
    // The service's last work runs before the queues and the workspace go.
    agents->sync([] {});
    main->sync([] {});
    agents->sync([] {});
  }

  std::size_t watchers() {
    // Read on the agents queue, which the service was given for its work, so the count is not read
    // in the middle of a change.
    return agents->syncValue([&] { return service->watcherCount(); });
  }

  WmDisplayLock lock_;
  TempFolder apps{"agents-apps"};
  TempFolder home{"agents-home"};
  TempFolder project{"agents-project"};
  std::shared_ptr<XConnection> x;
  std::shared_ptr<DesktopWorkspace> workspace;
  std::shared_ptr<SerialQueue> main = SerialQueue::make("tessaranth.test-main");
  std::shared_ptr<SerialQueue> agents = SerialQueue::make("tessaranth.agents");
  std::shared_ptr<SerialQueue> sessionQueue = SerialQueue::make("tessaranth.session");
  std::shared_ptr<SerialQueue> peerQueue = SerialQueue::make("tessaranth.test-peer");
  std::shared_ptr<AgentContextService> service;
  FakeHost host;
  std::shared_ptr<Session> session;
  std::shared_ptr<TestPeer> peer;
};

TEST_F(AgentContextWmTest, APeerWatchesTheAgentInTheFrontTerminal) {
  TestWindowsProcess terminal(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  // The class matches the desktop entry, and the title comes back in the context below.
  const std::uint32_t window =
      terminal.newWindow("class=agentterm,AgentTerm title=claude at=100,200 size=960x540");
  // The child sleeps for 600 s, far longer than the 30 s wait, and its working directory is the
  // project whose name and commands are expected.
  const pid_t agent =
      terminal.spawnChild(project.path().string(), (project / "claude").string(), {"600"});
  ASSERT_GT(agent, 0);
  workspace->desktop()->activate(window);
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    // The snapshot is held in a local because app points into it.
    const auto snapshot = workspace->snapshot();
    const auto* app = snapshot->app(terminal.pid());
    return snapshot->front == terminal.pid() && app && app->identity.bundleId == "xterm";
  })) << "the helper's window is not the front app";

  peer->sendRecord(MsgType::clientInfo, jsonData({{"agents", 1}}));
  // Contexts without the agent may arrive first, so the wait looks at the latest one until it
  // names the tool.
  ASSERT_TRUE(peer->waitFor(
      [&](const TestPeer::State& s) {
        const auto found = contexts(s);
        return !found.empty() && found.back()["tool"] == "claude-code";
      },
      30s))
      << "no agent context naming the agent";
  const JsonValue context = contexts(peer->state()).back();
  EXPECT_EQ(context["v"], 1);
  EXPECT_EQ(context["app"], (JsonValue{{"bundleId", "xterm"}, {"name", "XTerm"}}));
  EXPECT_EQ(context["toolName"], "Claude Code");
  EXPECT_EQ(context["dir"], project.path().filename().string());
  EXPECT_EQ(context["title"], "claude");
  // The whole array is compared, so a command from anywhere but the project folder fails the test.
  EXPECT_EQ(context["custom"], (JsonValue::array({{{"description", "Fix it"},
                                                   {"kind", "command"},
                                                   {"name", "/fix"},
                                                   {"scope", "project"},
                                                   {"tool", "claude-code"}}})));

  // The frame: the window's client area as fractions of the monitor the input goes to.
  const auto place = workspace->desktop()->places({window}).front();
  ASSERT_TRUE(place);
  const auto monitors = x->monitors();
  // The result points into monitors, which has to stay alive until the fractions are computed.
  const Monitor* monitor = monitorOrMain(monitors, host.input().targetDisplay());
  ASSERT_NE(monitor, nullptr);
  const auto fractions = AgentContext::normalized(
      Rect{static_cast<double>(place->frame.x), static_cast<double>(place->frame.y),
           static_cast<double>(place->frame.width), static_cast<double>(place->frame.height)},
      Rect{static_cast<double>(monitor->x), static_cast<double>(monitor->y),
           static_cast<double>(monitor->width), static_cast<double>(monitor->height)});
  ASSERT_TRUE(fractions);
  EXPECT_EQ(context["terminal"], (JsonValue{{"focused", true},
                                            {"frame",
                                             {{"h", fractions->height},
                                              {"w", fractions->width},
                                              {"x", fractions->x},
                                              {"y", fractions->y}}}}));
  // The expected frame comes from the same function as the sent one, so a bound that does not
  // depend on it guards against both being wrong. 960 columns pass on a monitor narrower than
  // 3200.
  EXPECT_GT(fractions->width, 0.3);

  // A client information without "agents" ends the watch: nothing more comes, also when the
  // context changes.
  peer->sendRecord(MsgType::clientInfo, jsonData(JsonValue::object()));
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return watchers() == 0; }));
  EXPECT_FALSE(agents->syncValue([&] { return service->running(); }));
  // A context may still be on its way. Draining the session's queue and then the peer's, in the
  // direction of travel, lets it arrive before the count is taken.
  sessionQueue->sync([] {});
  peerQueue->sync([] {});
  const std::size_t sent = contexts(peer->state()).size();
  terminal.command("set " + std::to_string(window) + " title=other");
  // Nothing can signal that no record came, so the test gives a wrong one 1.5 s to show up. The
  // new title would have changed the payload.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(contexts(peer->state()).size(), sent);
}

}  // namespace
}  // namespace tessaranth::test
