#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "session/agent_context_client.h"
#include "stats/agent_context.h"
#include "stats/agent_detection.h"
#include "stats/agent_detector.h"
#include "stats/process_table.h"
#include "stream/geometry.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth {

// The `--agent-context` mode: what the coding-agent detection finds on this computer, without a
// peer. A one-shot report on the app in front (or a given process) prints the trust, the app, the
// cost of each detection step, the focus, every agent found and the one chosen, the custom
// commands, the message as it would be sent for the main display and the agents in other apps.
// A watch registers a console client with the agent-context service, as a linked session does,
// and prints one line per message the service sends. Plain lines on the output; the mode ends
// with status 0 on every path. Texts from the system go through printable().
//
// What it reads of the machine comes in as closures, so that tests answer for it; the process
// entry wires the live ones. The report runs on the calling (main) thread; the console's lines
// come from the service's queue while the main queue runs.
class AgentContextDebug {
 public:
  static constexpr double kDefaultWatchSeconds = 20;
  // A longer, negative or not finite watch time watches kDefaultWatchSeconds.
  static constexpr double kMaxWatchSeconds = 86400;
  // Command lines listed; the count line gives them all.
  static constexpr std::size_t kListedCommands = 12;

  // What the arguments after "--agent-context" ask for: a watch of so many seconds, else the
  // report on a process id or on the app in front.
  struct Request {
    std::optional<double> watchSeconds;
    std::optional<std::int32_t> pid;
    bool operator==(const Request&) const = default;
  };
  static Request parse(const std::vector<std::string>& arguments);

  using Print = std::function<void(const std::string& line)>;

  // One running app as the workspace lists it.
  struct RunningApp {
    FrontApp app;
    bool regular = false;
  };

  struct Dependencies {
    Print print;
    // Whether titles and terminal focus can be read: an EWMH window manager runs.
    bool accessibility = false;
    std::function<std::optional<FrontApp>()> frontApp;
    // In launch order.
    std::function<std::vector<RunningApp>()> runningApps;
    std::function<ProcessTable()> processes;
    AgentDetector detector;
    std::function<std::optional<TerminalFocus>(std::int32_t pid, bool editor)> focus;
    // A fresh detection (empty caches, no scan yet) for the cold whole check.
    std::function<std::unique_ptr<AgentDetection>()> makeDetection;
    // The main display's bounds, in the frames' coordinates.
    std::function<std::optional<Rect>()> mainDisplay;
    std::function<std::optional<std::string>(std::int32_t tty)> ttyName;
    // Seconds since 1970, for "last input … s ago".
    std::function<double()> wallSeconds;
  };

  // The one-shot report on `pid`'s app (the app in front when none runs with that id).
  static void run(std::optional<std::int32_t> pid, const Dependencies& dependencies);

  // One line about a session: tool, pid, process, terminal device, last input and folder.
  static std::string describe(
      const AgentSession& session, double nowSeconds,
      const std::function<std::optional<std::string>(std::int32_t)>& ttyName);

  struct WatchDependencies {
    Print print;
    // Registers the client with the agent-context service (no injector) and drops it again.
    std::function<void(std::shared_ptr<AgentContextClient> client)> watch;
    std::function<void(const std::string& clientId)> remove;
    // Runs the main queue for that long.
    std::function<void(Duration duration)> runMainFor;
    std::shared_ptr<Clock> clock;
  };

  // Watches for `seconds` (kDefaultWatchSeconds for an unusable value).
  static void watch(double seconds, const WatchDependencies& dependencies);
  // A usable watch time: finite, 0 to kMaxWatchSeconds; else kDefaultWatchSeconds.
  static double watchSeconds(double requested);

  // The console's line for one message, `sinceStart` seconds after it was made.
  static std::string consoleLine(double sinceStart, MsgType type, ByteView payload);
};

}  // namespace tessaranth
