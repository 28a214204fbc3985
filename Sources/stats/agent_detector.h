#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stats/agent_session.h"
#include "stats/process_table.h"

namespace tessaranth {

// Finds the coding agents running in the terminals of an app, one per terminal device, and picks
// the one the user works with. It walks the process tree below the app, keeps the programs in the
// foreground of a terminal (adding the panes of terminal multiplexers when the app runs a
// multiplexer client), recognises them with AgentTools, and scores the sessions against the
// focused window's title and the program a focused editor terminal runs.
//
// A value holding only its probe; the agent-context queue, the diagnostic and the self-test call
// it. The probe is asked only about foreground candidates whose terminal has no session yet.
class AgentDetector {
 public:
  // The three per-process questions, as closures so that fixed answers can stand in for the system.
  struct ProcessProbe {
    std::function<std::optional<ProcessTable::Arguments>(std::int32_t pid)> arguments;
    std::function<std::optional<double>(std::int32_t tty)> lastInput;
    std::function<std::optional<std::string>(std::int32_t pid)> directory;

    // The probe wired to the live readers of ProcessTable.
    static ProcessProbe live();
  };

  // What agents() found below one app.
  struct Found {
    // Whether the app counts as a terminal at all.
    bool terminal = false;
    // By ascending pid.
    std::vector<AgentSession> sessions;
  };

  explicit AgentDetector(ProcessProbe probe = ProcessProbe::live());

  // Programs of these names sit at a prompt: never an agent.
  static const std::set<std::string>& shells();

  // The agents in the terminals below the app `pid`; `knownTerminal` says whether its identity is
  // one of TerminalApps.
  Found agents(std::int32_t pid, bool knownTerminal, const ProcessTable& table) const;

  // The session the user works with: the one the title names (its spinner or tool word, then its
  // project folder), then the terminal typed in last, then the lowest pid. With a focused editor
  // terminal's program name, only sessions running that program compete, and a shell there means
  // no agent is in front.
  static std::optional<AgentSession> choose(const std::vector<AgentSession>& sessions,
                                            const std::optional<std::string>& title,
                                            const std::optional<std::string>& focusedName);

  const ProcessProbe& probe() const { return probe_; }

 private:
  ProcessProbe probe_;
};

}  // namespace tessaranth
