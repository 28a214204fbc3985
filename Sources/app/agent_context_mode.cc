/*
 * Runs the agent-context report or watch from the command line. It parses the arguments, opens an
 * X connection and, under that connection's display name, a workspace, then hands
 * AgentContextDebug a set of callbacks over them. Without X both pointers stay null, and the
 * callbacks that need them answer with empty values. A request with watchSeconds builds the
 * service and ends in the watch branch; the others go on to a single run. Both paths leave through
 * finish(), so runAgentContext() does not return.
 */
#include "app/agent_context_mode.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "app/host_agents.h"
#include "base/main_queue.h"
#include "diagnostics/agent_context_debug.h"
#include "platform/monitor.h"
#include "platform/x_connection.h"
#include "stats/agent_commands_reader.h"
#include "stats/terminal_focus_reader.h"

namespace tessaranth {
namespace {

// How long the workspace may take to read the window manager for the first time.
constexpr auto kFirstModel = std::chrono::seconds(2);

// Lines come from the main thread and, in a watch, from the service's queue.
AgentContextDebug::Print standardOutput() {
  // The returned callback is copied into the dependencies, and a mutex cannot be copied: the
  // shared pointer lets all copies use one lock. Text, newline and flush happen under it, so two
  // threads' lines cannot mix.
  auto mutex = std::make_shared<std::mutex>();
  return [mutex](const std::string& line) {
    std::lock_guard lock(*mutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
}

[[noreturn]] void finish() {
  // _exit() does not flush stdio, so text still buffered for stdout would be lost without this.
  std::fflush(stdout);
  // The service's and workspace's threads may still run: no static destructor may race them.
  ::_exit(0);
}

FrontApp frontAppOf(const WorkspaceApp& app) {
  FrontApp front;
  front.pid = app.pid;
  front.bundleId = app.identity.bundleId;
  front.name = app.identity.name;
  front.windowClass = app.wmClass.windowClass;
  return front;
}

}  // namespace

void runAgentContext(const std::vector<std::string>& arguments) {
  const AgentContextDebug::Request request = AgentContextDebug::parse(arguments);
  const AgentContextDebug::Print print = standardOutput();

  auto opened = XConnection::openSession();
  std::shared_ptr<XConnection> x;
  if (auto* connection = std::get_if<std::unique_ptr<XConnection>>(&opened)) {
    x = std::move(*connection);
  }
  std::shared_ptr<Workspace> workspace;
  if (x) {
    workspace = openDesktopWorkspace(x->displayName());
    const auto deadline = std::chrono::steady_clock::now() + kFirstModel;
    // Takes a fresh snapshot in each pass and stops at the first of three things: the window
    // manager is known, the deadline passes, or there was no desktop to wait for.
    while (workspace->desktop() && !workspace->snapshot()->windowManager &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Tests that a number is present, not its value: a watch of 0 seconds still takes this branch.
  if (request.watchSeconds) {
    auto main = std::make_shared<MainQueue>();
    // Stays null without a workspace. The watch runs even then, with the watch and remove
    // callbacks doing nothing.
    std::shared_ptr<AgentContextService> service;
    if (workspace) service = makeAgentContextService(main, workspace, x);
    AgentContextDebug::WatchDependencies deps;
    deps.print = print;
    deps.clock = Clock::system();
    deps.watch = [service](std::shared_ptr<AgentContextClient> client) {
      if (service) service->watch(std::move(client), true, nullptr);
    };
    deps.remove = [service](const std::string& id) {
      if (service) service->remove(id);
    };
    deps.runMainFor = [main](Duration duration) { main->runFor(duration); };
    AgentContextDebug::watch(*request.watchSeconds, deps);
    finish();
  }

  AgentContextDebug::Dependencies deps;
  deps.print = print;
  // Evaluated once, after the wait above: a window manager that appears later does not change it.
  deps.accessibility = workspace && workspace->snapshot()->windowManager;
  deps.frontApp = [workspace]() -> std::optional<FrontApp> {
    if (!workspace) return std::nullopt;
    return AgentDetection::frontApp(*workspace);
  };
  deps.runningApps = [workspace] {
    std::vector<AgentContextDebug::RunningApp> running;
    if (!workspace) return running;
    // Sorts a copy, so the workspace's snapshot is left as it is. The sort is stable: start times
    // 5, 3, 5 come out as 3, then the two 5s in their snapshot order.
    std::vector<WorkspaceApp> apps = workspace->snapshot()->apps;
    std::stable_sort(apps.begin(), apps.end(), [](const WorkspaceApp& a, const WorkspaceApp& b) {
      return a.startTime < b.startTime;
    });
    for (const WorkspaceApp& app : apps) running.push_back({frontAppOf(app), app.regular});
    return running;
  };
  deps.processes = [] { return ProcessTable::snapshot(); };
  deps.detector = AgentDetector(AgentDetector::ProcessProbe::live());
  const std::shared_ptr<DesktopLayer> layer = workspace ? workspace->desktop() : nullptr;
  deps.focus = [reader = TerminalFocusReader(layer)](std::int32_t pid, bool editor) {
    return reader.read(pid, editor);
  };
  deps.makeDetection = [layer] {
    return std::make_unique<AgentDetection>(AgentDetection::Dependencies::live(
        layer, AgentCommandsReader::userHome(), Clock::system()));
  };
  deps.mainDisplay = [x]() -> std::optional<Rect> {
    if (!x) return std::nullopt;
    // The vector must stay a named local: mainMonitor() returns a pointer that is still read
    // below.
    const std::vector<Monitor> monitors = x->monitors();
    const Monitor* main = mainMonitor(monitors);
    if (!main) return std::nullopt;
    return Rect{static_cast<double>(main->x), static_cast<double>(main->y),
                static_cast<double>(main->width), static_cast<double>(main->height)};
  };
  deps.ttyName = [](std::int32_t tty) { return ProcessTable::ttyName(tty); };
  deps.wallSeconds = [] {
    // A double keeps the fraction of a second: 1500 ms becomes 1.5.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  AgentContextDebug::run(request.pid, deps);
  finish();
}

}  // namespace tessaranth
