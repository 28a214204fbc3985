#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/desktop_layer.h"
#include "platform/terminal_devices.h"
#include "platform/workspace.h"
#include "stats/agent_commands_reader.h"
#include "stats/agent_context.h"
#include "stats/agent_detector.h"
#include "stats/process_table.h"
#include "stats/terminal_focus.h"

namespace tessaranth {

// Turns the app in front into an AgentContext: whether it counts as a terminal, where its focus
// is, which coding agent under it is in front, and which custom commands apply. The process scan
// is the costly part, so its result is kept and reused while the same app stays in front: for
// less than 2 s when it found a terminal (agents come and go there), 10 s otherwise. Focus and
// choice are worked out on every call; the commands reader keeps its own 15-second cache.
//
// Owned by the agent-context service and called on its queue ("tessaranth.agents"), one call at
// a time. frontApp() reads the workspace; summary() is pure.
class AgentDetection {
 public:
  // What detection asks of the system, as closures so that tests answer for it.
  struct Dependencies {
    AgentDetector detector;
    std::function<ProcessTable()> processes;
    // The custom commands of a tool id, with a project folder or none.
    std::function<std::vector<AgentCommand>(const std::string& tool,
                                            const std::optional<std::string>& project)>
        commands;
    // The focus of an app (pid, editor); nothing when it cannot be read.
    std::function<std::optional<TerminalFocus>(std::int32_t pid, bool editor)> focus;

    // This computer: /proc, the focus from `layer` (none without an X display) and the command
    // files under `home`, cached on `clock`.
    static Dependencies live(std::shared_ptr<DesktopLayer> layer, std::string home,
                             std::shared_ptr<Clock> clock);
  };

  static constexpr Duration kTerminalScanLife = std::chrono::seconds(2);
  static constexpr Duration kOtherScanLife = std::chrono::seconds(10);
  // The name of an app that has none.
  static constexpr const char* kUnnamedApp = "App";

  explicit AgentDetection(Dependencies dependencies);

  // The context of `front` at `now` (monotonic time).
  AgentContext update(const std::optional<FrontApp>& front, MonoTime now);

  // The app that owns the active window; its name is its entry's, else its identity, else "App".
  static std::optional<FrontApp> frontApp(const Workspace& workspace);

  // One line for the log: "nothing in front", "<name> (not a terminal)", or the terminal with its
  // focus, the agent in front (tool, pid, terminal device, folder) and the count of commands.
  // Device names come from `devices`.
  static std::string summary(const AgentContext& context,
                             const TerminalDevices& devices = TerminalDevices());

 private:
  struct Scan {
    std::int32_t pid = 0;
    MonoTime at;
    bool terminal = false;
    std::vector<AgentSession> sessions;
  };

  Dependencies dependencies_;
  std::optional<Scan> scanned_;
};

}  // namespace tessaranth
