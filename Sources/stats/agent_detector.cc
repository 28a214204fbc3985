#include "stats/agent_detector.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "stats/agent_tools.h"
#include "stats/path_text.h"
#include "stats/unicode_text.h"

namespace tessaranth {

namespace {

// Multiplexer clients as they appear in a terminal; Debian's tmux renames its client so.
constexpr std::array<std::string_view, 4> kMultiplexerClients = {"tmux", "tmux: client", "screen",
                                                                 "zellij"};

bool isMultiplexerClient(std::string_view name) {
  return std::find(kMultiplexerClients.begin(), kMultiplexerClients.end(), name) !=
         kMultiplexerClients.end();
}

// A folder name of fewer characters would match titles by chance.
constexpr std::size_t kFolderNameMinimum = 3;

int score(const AgentSession& session, const std::optional<AgentTool>& hintedTool,
          const std::string& lowerTitle) {
  int points = 0;
  if (hintedTool && *hintedTool == session.tool) points += 4;
  if (session.directory) {
    const std::string folder = UnicodeText::lowerCased(lastPathComponent(*session.directory));
    if (UnicodeText::scalars(folder).size() >= kFolderNameMinimum &&
        lowerTitle.find(folder) != std::string::npos) {
      points += 2;
    }
  }
  return points;
}

}  // namespace

AgentDetector::ProcessProbe AgentDetector::ProcessProbe::live() {
  return ProcessProbe{
      [](std::int32_t pid) { return ProcessTable::arguments(pid); },
      [](std::int32_t tty) { return ProcessTable::lastInput(tty); },
      [](std::int32_t pid) { return ProcessTable::workingDirectory(pid); },
  };
}

AgentDetector::AgentDetector(ProcessProbe probe) : probe_(std::move(probe)) {}

const std::set<std::string>& AgentDetector::shells() {
  static const std::set<std::string> names = {"zsh",  "bash",  "fish", "sh",   "nu",
                                              "pwsh", "login", "-zsh", "-bash"};
  return names;
}

AgentDetector::Found AgentDetector::agents(std::int32_t pid, bool knownTerminal,
                                           const ProcessTable& table) const {
  std::vector<ProcessEntry> attached;
  for (auto& entry : table.descendants(pid)) {
    if (entry.tty) attached.push_back(std::move(entry));
  }
  // A terminal app without tabs yet is still a terminal.
  if (attached.empty()) return Found{knownTerminal, {}};

  // A multiplexer client in one of the app's terminals: the panes of every multiplexer server
  // count as the app's terminals.
  const bool client = std::any_of(attached.begin(), attached.end(), [](const ProcessEntry& entry) {
    return isMultiplexerClient(entry.name);
  });
  if (client) {
    for (auto& entry : table.multiplexerSessions()) {
      if (entry.tty) attached.push_back(std::move(entry));
    }
  }

  // The processes in the foreground of their terminal: shells at a prompt, agents and their
  // children qualify, background jobs do not.
  std::vector<ProcessEntry> candidates;
  for (auto& entry : attached) {
    if (entry.tty && entry.foregroundGroup > 0 && entry.foregroundGroup == entry.pgid) {
      candidates.push_back(std::move(entry));
    }
  }
  // Group leaders first: the program the shell started, so that an agent started through a
  // wrapper is found as the wrapper before the children it starts.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ProcessEntry& a, const ProcessEntry& b) {
                     const bool aLeads = a.pid == a.pgid;
                     const bool bLeads = b.pid == b.pgid;
                     if (aLeads != bLeads) return aLeads;
                     return a.pid < b.pid;
                   });

  std::map<std::int32_t, AgentSession> byTty;
  for (const auto& candidate : candidates) {
    const std::int32_t tty = *candidate.tty;
    if (byTty.contains(tty)) continue;
    const auto arguments = probe_.arguments(candidate.pid);
    if (!arguments) continue;
    auto tool = AgentTools::match(arguments->executable, arguments->argv);
    if (!tool) continue;
    AgentSession session;
    session.pid = candidate.pid;
    session.tool = std::move(*tool);
    session.tty = tty;
    session.processName = candidate.name;
    session.lastInput = probe_.lastInput(tty).value_or(0);
    session.directory = probe_.directory(candidate.pid);
    byTty.emplace(tty, std::move(session));
  }
  Found found{true, {}};
  for (auto& [tty, session] : byTty) found.sessions.push_back(std::move(session));
  std::sort(found.sessions.begin(), found.sessions.end(),
            [](const AgentSession& a, const AgentSession& b) { return a.pid < b.pid; });
  return found;
}

std::optional<AgentSession> AgentDetector::choose(const std::vector<AgentSession>& sessions,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& focusedName) {
  std::vector<AgentSession> left = sessions;
  if (focusedName) {
    const std::string name = UnicodeText::lowerCased(*focusedName);
    std::vector<AgentSession> running;
    for (const auto& session : sessions) {
      const auto& executables = session.tool.executables;
      if (UnicodeText::lowerCased(session.processName) == name ||
          std::find(executables.begin(), executables.end(), name) != executables.end()) {
        running.push_back(session);
      }
    }
    // A focused editor terminal at a shell prompt: no agent is in front.
    if (running.empty() && shells().contains(name)) return std::nullopt;
    if (!running.empty()) left = std::move(running);
  }
  std::optional<AgentTool> hintedTool;
  std::string lowerTitle;
  if (title) {
    hintedTool = AgentTools::hinted(*title);
    lowerTitle = UnicodeText::lowerCased(*title);
  }
  if (left.empty()) return std::nullopt;

  // The title decides first, then the terminal typed in last, then the earlier position.
  std::size_t best = 0;
  for (std::size_t i = 1; i < left.size(); ++i) {
    const int bestScore = score(left[best], hintedTool, lowerTitle);
    const int candidateScore = score(left[i], hintedTool, lowerTitle);
    if (candidateScore > bestScore ||
        (candidateScore == bestScore && left[i].lastInput > left[best].lastInput)) {
      best = i;
    }
  }
  return left[best];
}

}  // namespace tessaranth
