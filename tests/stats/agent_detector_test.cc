// The agent detector on a fixed process table with a fixed probe: which terminals hold agents,
// and which session the user works with.

#include "stats/agent_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats/agent_tools.h"

namespace tessaranth::test {
namespace {

using Arguments = ProcessTable::Arguments;

// The shell's path and first argument both reduce to zsh, which no catalogue tool answers to, so a
// shell is asked about and passed over.
const Arguments kShell{"/bin/zsh", {"zsh"}};
// The executable is named by its version number, so its base name says nothing; the match comes
// from the first argument, claude, or from the path fragment /claude/versions/.
const Arguments kClaude{"/Users/me/.local/share/claude/versions/2.1.316", {"claude"}};

// The arguments run pid, parent, process group, foreground group of the terminal, terminal and
// name. A process is in the foreground when its group equals the terminal's foreground group: 103
// (103 and 103) is, 111 (111 and 110) is a background job. Processes without a terminal pass 0 and
// nullopt.
ProcessEntry process(std::int32_t pid, std::int32_t ppid, std::int32_t pgid,
                     std::int32_t foreground, std::optional<std::int32_t> tty,
                     const std::string& name) {
  return ProcessEntry{pid, ppid, pgid, foreground, tty, name};
}

// A terminal app (100) with a login shell running Claude Code (tty 5), a shell with Claude Code
// in the background (tty 6), Codex started through node (tty 7), a tmux client (tty 8) and a tmux
// server whose pane runs Aider (tty 9); and an unrelated app (200).
class WorkedExample : public ::testing::Test {
 protected:
  // The tmux server (140) has parent 1, not 100, so the pane's processes 141 and 142 are not
  // descendants of the app. The client (130), which is, ties them to it.
  WorkedExample()
      : table({
            process(1, 0, 1, 0, std::nullopt, "launchd"),
            process(100, 1, 100, 0, std::nullopt, "Terminal"),
            process(101, 100, 101, 103, 5, "login"),
            process(102, 101, 102, 103, 5, "zsh"),
            process(103, 102, 103, 103, 5, "2.1.316"),
            process(104, 103, 103, 103, 5, "sourcekit-lsp"),
            process(110, 100, 110, 110, 6, "zsh"),
            process(111, 110, 111, 110, 6, "2.1.316"),
            process(120, 100, 120, 120, 7, "node"),
            process(121, 120, 120, 120, 7, "codex"),
            process(130, 100, 130, 130, 8, "tmux"),
            process(140, 1, 140, 0, std::nullopt, "tmux"),
            process(141, 140, 141, 142, 9, "zsh"),
            process(142, 141, 142, 142, 9, "aider"),
            process(200, 1, 200, 0, std::nullopt, "Other"),
            process(201, 200, 201, 0, std::nullopt, "helper"),
        }),
        detector(probe()) {}

  AgentDetector::ProcessProbe probe() {
    return AgentDetector::ProcessProbe{
        [this](std::int32_t pid) -> std::optional<Arguments> {
          // Recorded before the lookup, so a pid without an answer is counted as well.
          // FindsOneAgentPerTerminal reads this list to see which processes the detector spent a
          // question on.
          asked.push_back(pid);
          // 120 and 142 are interpreters, recognised by the script in their second argument. The
          // child 121 would match Codex by itself too, so it must not turn into a second session
          // on tty 7.
          const std::map<std::int32_t, Arguments> answers = {
              {101, kShell},
              {102, kShell},
              {103, kClaude},
              {104, kShell},
              {110, kShell},
              {111, kClaude},
              {120, {"/opt/homebrew/bin/node", {"node", "/opt/homebrew/bin/codex"}}},
              {121,
               {"/opt/homebrew/lib/node_modules/@openai/codex/vendor/aarch64-apple-darwin/codex/"
                "codex-aarch64-apple-darwin",
                {"codex"}}},
              {130, kShell},
              {141, kShell},
              {142, {"/opt/homebrew/bin/python3", {"python3", "/Users/me/.local/bin/aider"}}},
          };
          const auto found = answers.find(pid);
          if (found == answers.end()) return std::nullopt;
          return found->second;
        },
        [](std::int32_t tty) -> std::optional<double> {
          // Last input by terminal, where a larger number is more recent. Tty 6 has the highest,
          // 300, but its only agent is in the background, so the session typed in last is the one
          // on tty 7 with 200.
          const std::map<std::int32_t, double> times = {{5, 100}, {6, 300}, {7, 200}, {9, 50}};
          const auto found = times.find(tty);
          if (found == times.end()) return std::nullopt;
          return found->second;
        },
        [](std::int32_t pid) -> std::optional<std::string> {
          // The last path component is what a window title is compared with: helix, site and ops.
          const std::map<std::int32_t, std::string> folders = {{103, "/Users/me/src/helix"},
                                                               {120, "/Users/me/src/site"},
                                                               {142, "/Users/me/src/ops"}};
          const auto found = folders.find(pid);
          if (found == folders.end()) return std::nullopt;
          return found->second;
        },
    };
  }

  // An id the catalogue lacks throws, so a misspelt id in an expectation cannot pass for a tool.
  const AgentTool& tool(const std::string& id) {
    for (const auto& tool : AgentTools::all()) {
      if (tool.id == id) return tool;
    }
    throw std::logic_error("no tool " + id);
  }

  std::vector<AgentSession> sessions() { return detector.agents(100, true, table).sessions; }

  // Members are built in this order. The detector comes last because its probe keeps this object's
  // address and appends to the list of asked pids whenever it is questioned. Each test gets a new
  // fixture, so that list starts empty.
  ProcessTable table;
  std::vector<std::int32_t> asked;
  AgentDetector detector;
};

// The vectors are compared in order, here by rising terminal and pid. The process name comes from
// the table, not the tool, hence 2.1.316 for Claude Code and node for Codex.
TEST_F(WorkedExample, FindsOneAgentPerTerminal) {
  const auto found = detector.agents(100, true, table);
  EXPECT_TRUE(found.terminal);
  const std::vector<AgentSession> expected = {
      {103, tool("claude-code"), 5, "2.1.316", 100, "/Users/me/src/helix"},
      {120, tool("codex"), 7, "node", 200, "/Users/me/src/site"},
      {142, tool("aider"), 9, "aider", 50, "/Users/me/src/ops"},
  };
  EXPECT_EQ(found.sessions, expected);
  // The background job (111) is never a candidate, and once a terminal is claimed its other
  // candidates (104 in the group of 103, Codex's child 121) cost nothing.
  for (const std::int32_t pid : {111, 104, 121}) {
    EXPECT_EQ(std::count(asked.begin(), asked.end(), pid), 0) << pid;
  }
}

// App 200 has no process on a terminal, so the second argument alone decides the terminal flag.
// GroupLeaderStandsForItsGroup shows the other way in: it passes false and still gets true,
// through the processes on tty 4.
TEST_F(WorkedExample, AppWithoutTerminals) {
  const auto notTerminal = detector.agents(200, false, table);
  EXPECT_FALSE(notTerminal.terminal);
  EXPECT_TRUE(notTerminal.sessions.empty());
  const auto terminal = detector.agents(200, true, table);
  EXPECT_TRUE(terminal.terminal);
  EXPECT_TRUE(terminal.sessions.empty());
}

// The table keeps the tmux server and its pane but drops the client 130. Codex (120) stays as a
// control, so a detector that found nothing at all would fail too.
TEST_F(WorkedExample, WithoutTheClientThePanesAreNotTheApps) {
  ProcessTable noClient({table.byPid().at(100), table.byPid().at(120), table.byPid().at(121),
                         table.byPid().at(140), table.byPid().at(141), table.byPid().at(142)});
  std::vector<std::int32_t> pids;
  for (const auto& session : detector.agents(100, true, noClient).sessions) {
    pids.push_back(session.pid);
  }
  EXPECT_EQ(pids, std::vector<std::int32_t>{120});
}

// A row without a pid expects no session. A focused shell gives none even when the title carries a
// spinner, while an unknown program such as htop falls back to the last input, 120. A tool word
// outweighs a folder: "aider — site" gives 142, though site is the folder of 120 and 120 was typed
// in later.
TEST_F(WorkedExample, Choosing) {
  const auto all = sessions();
  // The rows rely on all three sessions being there, so the test stops here if one is missing.
  ASSERT_EQ(all.size(), 3u);
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> focusedName;
    std::optional<std::int32_t> pid;
  } cases[] = {
      {"typed in last", std::nullopt, std::nullopt, 120},
      {"spinner names the tool", "\u2733 Fix the login bug", std::nullopt, 103},
      {"title names the project", "helix \u2014 zsh", std::nullopt, 103},
      {"project name in another case", "HELIX", std::nullopt, 103},
      {"tool word", "aider: main.py", std::nullopt, 142},
      {"tool word beats the project", "aider \u2014 site", std::nullopt, 142},
      {"focused process name", std::nullopt, "2.1.316", 103},
      {"focused tool program", std::nullopt, "Codex", 120},
      {"focused shell", std::nullopt, "zsh", std::nullopt},
      {"focused login shell", "\u2733 Fix", "-zsh", std::nullopt},
      {"focused program unknown", std::nullopt, "htop", 120},
      // A folder name of three characters is long enough.
      {"short folder names", "ops", std::nullopt, 142},
  };
  for (const auto& c : cases) {
    const auto chosen = AgentDetector::choose(all, c.title, c.focusedName);
    EXPECT_EQ(chosen ? std::optional<std::int32_t>(chosen->pid) : std::nullopt, c.pid) << c.name;
  }
  // A title that points to a tool cannot produce a session from an empty list.
  EXPECT_EQ(AgentDetector::choose({}, "\u2733 x", std::nullopt), std::nullopt);
}

// Both processes match Codex, so only the group rule can decide: group 300 is led by pid 300.
// Taking the lowest pid would report 250.
TEST(AgentDetectorTest, GroupLeaderStandsForItsGroup) {
  // After the pids wrapped, the wrapper (300) has a higher pid than the agent it started (250).
  const ProcessTable table({
      ProcessEntry{100, 1, 100, 0, std::nullopt, "kitty"},
      ProcessEntry{300, 100, 300, 300, 4, "node"},
      ProcessEntry{250, 300, 300, 300, 4, "codex"},
  });
  const AgentDetector detector(AgentDetector::ProcessProbe{
      [](std::int32_t pid) -> std::optional<Arguments> {
        if (pid == 300) return Arguments{"/usr/bin/node", {"node", "/usr/bin/codex"}};
        return Arguments{"/usr/lib/node_modules/@openai/codex/vendor/codex", {"codex"}};
      },
      [](std::int32_t) { return std::nullopt; },
      [](std::int32_t) { return std::nullopt; },
  });
  const auto found = detector.agents(100, false, table);
  EXPECT_TRUE(found.terminal);
  ASSERT_EQ(found.sessions.size(), 1u);
  EXPECT_EQ(found.sessions[0].pid, 300);
  EXPECT_EQ(found.sessions[0].processName, "node");
  // The probe knows neither time nor folder. An unknown time becomes 0, which ranks as the oldest
  // input, while an unknown folder stays empty.
  EXPECT_EQ(found.sessions[0].lastInput, 0);
  EXPECT_EQ(found.sessions[0].directory, std::nullopt);
}

// Both sessions share the tool and the input time 5, so only the folder or the position can
// separate them. In the last check "web", with three characters, counts and lifts the second
// session over the first.
TEST(AgentDetectorTest, ShortFolderNameEarnsNoBonus) {
  AgentSession a{10, AgentTools::all()[0], 1, "claude", 5, "/src/ui"};
  AgentSession b{11, AgentTools::all()[0], 2, "claude", 5, "/src/web"};
  // "ui" is in the title but too short; "web" is not in it: a tie, kept by position.
  EXPECT_EQ(AgentDetector::choose({a, b}, "build ui", std::nullopt)->pid, 10);
  EXPECT_EQ(AgentDetector::choose({b, a}, "build ui", std::nullopt)->pid, 11);
  EXPECT_EQ(AgentDetector::choose({a, b}, "build web", std::nullopt)->pid, 11);
}

}  // namespace
}  // namespace tessaranth::test
