// The agent-context dump and watch on fakes: the argument forms, the report's lines, the watch's
// time and the console's lines.

#include "diagnostics/agent_context_debug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "support/manual_clock.h"

namespace tessaranth::test {
namespace {

using Request = AgentContextDebug::Request;

TEST(AgentContextDebugTest, ArgumentsPickTheForm) {
  struct Row {
    std::vector<std::string> arguments;
    Request request;
  };
  // Each request is the watch time, then the process id. "--watch" counts only as the first
  // argument, so "1234 --watch" is a plain report on pid 1234. A watch time that is missing or not
  // a number becomes 20. A process id must fill the whole argument and fit 32 signed bits:
  // 2147483648 is one too large and "12 " has a trailing space, so both give no pid.
  const std::vector<Row> rows = {
      {{}, {std::nullopt, std::nullopt}},
      {{"--watch"}, {20.0, std::nullopt}},
      {{"--watch", "2.9"}, {2.9, std::nullopt}},
      {{"--watch", "+5"}, {5.0, std::nullopt}},
      {{"--watch", "soon"}, {20.0, std::nullopt}},
      {{"--watch", ""}, {20.0, std::nullopt}},
      {{"1234", "--watch"}, {std::nullopt, 1234}},
      {{"+7"}, {std::nullopt, 7}},
      {{"-1"}, {std::nullopt, -1}},
      {{"2147483648"}, {std::nullopt, std::nullopt}},
      {{"12 "}, {std::nullopt, std::nullopt}},
      {{"claude"}, {std::nullopt, std::nullopt}},
      {{""}, {std::nullopt, std::nullopt}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments.empty() ? "(none)" : row.arguments[0]);
    EXPECT_EQ(AgentContextDebug::parse(row.arguments), row.request);
  }
}

// The bounds are inclusive: 0 and 86400 pass unchanged, while -1, 86400.5, the infinities and NaN
// turn into 20. Parsing accepts any number, so this second step is what keeps an endless or
// meaningless duration from the main loop.
TEST(AgentContextDebugTest, UnusableWatchTimesWatchTwentySeconds) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {inf, -inf, nan, -1.0, 86400.5}) {
    EXPECT_EQ(AgentContextDebug::watchSeconds(bad), 20.0) << bad;
  }
  for (double good : {0.0, 2.9, 86400.0}) EXPECT_EQ(AgentContextDebug::watchSeconds(good), good);
  // "inf" and "nan" read as numbers, then watch 20 s.
  EXPECT_TRUE(AgentContextDebug::parse({"--watch", "inf"}).watchSeconds.has_value());
}

// What one watch left behind. An empty optional or a null client means that the watch never called
// the matching hook.
struct Watched {
  std::vector<std::string> lines;
  std::shared_ptr<AgentContextClient> client;
  std::optional<Duration> ran;
  std::optional<std::string> removed;
};

// Runs a watch on fake hooks without waiting for real time. The hooks write into this function's
// local result, so messages for the client have to be sent from whileRunning, not after the
// return.
Watched watchFor(double seconds, const std::shared_ptr<ManualClock>& clock,
                 const std::function<void(AgentContextClient&)>& whileRunning = {}) {
  Watched watched;
  AgentContextDebug::WatchDependencies deps;
  deps.print = [&watched](const std::string& line) { watched.lines.push_back(line); };
  deps.watch = [&watched](std::shared_ptr<AgentContextClient> client) {
    watched.client = std::move(client);
  };
  deps.remove = [&watched](const std::string& id) { watched.removed = id; };
  // Stands in for the main loop: it notes the duration asked for and returns at once. The client
  // was handed over before this, so whileRunning can deliver messages as if they came during the
  // watch.
  deps.runMainFor = [&](Duration duration) {
    watched.ran = duration;
    if (whileRunning && watched.client) whileRunning(*watched.client);
  };
  deps.clock = clock;
  AgentContextDebug::watch(seconds, deps);
  return watched;
}

// With 2.9 s the heading shows the whole seconds, 2, but the loop is asked for the full 2.9. The
// message sent after 1250 ms of manual time is stamped 1.2 s, so stamps count from the start of
// the watch. The frame prints as x,y and then width×height, whatever the order of the JSON keys.
TEST(AgentContextDebugTest, TheWatchPrintsWholeSecondsRunsTheFractionAndDropsItsClient) {
  auto clock = std::make_shared<ManualClock>();
  const Watched watched = watchFor(2.9, clock, [&clock](AgentContextClient& client) {
    clock->advance(std::chrono::milliseconds(1250));
    const std::string json =
        R"({"app":{"name":"Ghostty"},"terminal":{"focused":true,"frame":{"h":0.5,"w":0.5,"x":0,"y":0.25}},"toolName":"Claude Code","v":1})";
    client.sendAsync(MsgType::agentContext, Bytes(json.begin(), json.end()));
  });
  ASSERT_EQ(watched.lines.size(), 2u);
  EXPECT_EQ(watched.lines[0], "watching for 2 s (switch apps or terminal tabs to see it change)");
  EXPECT_EQ(watched.lines[1],
            "  1.2 s AGENT_CONTEXT (0x38) 126 bytes: Ghostty, terminal in focus at 0,0.25 "
            "0.5\u00d70.5, Claude Code");
  ASSERT_TRUE(watched.ran);
  EXPECT_EQ(*watched.ran, seconds(2.9));
  ASSERT_TRUE(watched.client && watched.removed);
  // Removal goes by id, so it has to be the id of the very client that was registered, or that
  // client would stay behind.
  EXPECT_EQ(*watched.removed, watched.client->clientId());

  // The replacement by 20 s happens before both the heading and the run, so the two agree.
  const Watched unusable = watchFor(std::numeric_limits<double>::infinity(), clock);
  EXPECT_EQ(unusable.lines.front(),
            "watching for 20 s (switch apps or terminal tabs to see it change)");
  EXPECT_EQ(*unusable.ran, seconds(20));
}

TEST(AgentContextDebugTest, ConsoleLinesReadWhatTheMessageSays) {
  struct Row {
    std::string payload;
    std::string tail;
  };
  // Bad fields fall back one by one instead of spoiling the line. Only a focus of true counts, so
  // "yes" reads as elsewhere. Missing frame numbers are 0, so {"x":1} prints as 1,0 0×0. A name
  // that is not a string becomes a dash, and a payload that is not a JSON object reads as an empty
  // message. Control characters such as newline and escape become U+FFFD, so a name can neither
  // break the line nor steer the console.
  const std::vector<Row> rows = {
      {R"({"app":{"name":"Safari"},"custom":[],"terminal":null,"tool":null,"v":1})",
       "Safari, not a terminal, no agent"},
      {R"({"app":{"name":"Term"},"terminal":{"focused":false},"toolName":"Codex"})",
       "Term, focus elsewhere, Codex"},
      {R"({"terminal":{"focused":"yes","frame":{"x":1}},"app":{"name":3}})",
       "-, focus elsewhere at 1,0 0\u00d70, no agent"},
      {"not json", "-, not a terminal, no agent"},
      {"[1,2]", "-, not a terminal, no agent"},
      {R"({"app":{"name":"a\nb"},"toolName":"x\u001b[2J"})",
       "a\uFFFDb, not a terminal, x\uFFFD[2J"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    const std::string line = AgentContextDebug::consoleLine(
        0, MsgType::agentContext,
        ByteView(reinterpret_cast<const std::uint8_t*>(row.payload.data()), row.payload.size()));
    // The size is that of the raw payload, counted even when it does not parse.
    EXPECT_EQ(line, "  0.0 s AGENT_CONTEXT (0x38) " + std::to_string(row.payload.size()) +
                        " bytes: " + row.tail);
  }
}

// The age is cut to whole seconds: 1012.9 - 1000 = 12.9 prints as 12. A last input of 0 means
// unknown and must not be shown as an age of 1012 s. A terminal without a name and a missing
// directory each print as a question mark.
TEST(AgentContextDebugTest, SessionsAreDescribedWithWhatIsKnown) {
  AgentSession session;
  session.pid = 42;
  session.tool.name = "Claude Code";
  session.processName = "claude";
  session.tty = 34816;
  session.lastInput = 1000;
  session.directory = "/home/me/site";
  const auto named = [](std::int32_t) -> std::optional<std::string> { return "pts/0"; };
  const auto unnamed = [](std::int32_t) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(AgentContextDebug::describe(session, 1012.9, named),
            "Claude Code pid 42 (claude) on pts/0, last input 12 s ago, in /home/me/site");
  session.lastInput = 0;
  session.directory.reset();
  EXPECT_EQ(AgentContextDebug::describe(session, 1012.9, unnamed),
            "Claude Code pid 42 (claude) on ?, last input unknown, in ?");
}

// A report's world: a terminal app with one agent, an editor with another, a background app.
struct Report {
  std::vector<std::string> lines;
  AgentContextDebug::Dependencies deps;
  // How many commands the fake detection lists. It is read when the report runs, so a test may
  // change it after construction.
  std::size_t commands = 1;
  // The focus handed to the report, also read when it runs; left empty, the report has no focus
  // line.
  std::optional<TerminalFocus> focus;

  // The hooks capture this, so a Report has to stay where it was built; a copy's hooks would still
  // write to the first one.
  Report() {
    deps.print = [this](const std::string& line) { lines.push_back(line); };
    deps.accessibility = true;
    deps.frontApp = [] { return FrontApp{100, "Ghostty", "com.mitchellh.ghostty", {}}; };
    // The flag is false for the daemon alone, which keeps its agent, pid 301, out of the list of
    // other apps. The front app is not first here, so picking the first entry by mistake would
    // show.
    deps.runningApps = [] {
      return std::vector<AgentContextDebug::RunningApp>{
          {FrontApp{300, "Daemon", "", ""}, false},
          {FrontApp{100, "Ghostty", "com.mitchellh.ghostty", {}}, true},
          {FrontApp{200, "Code", "code", {}}, true},
      };
    };
    // Three apps, each the parent of one agent on its own terminal. The parent id is what ties an
    // agent to its app, for example 101 to 100. These are the 6 processes of the cost line.
    deps.processes = [] {
      std::vector<ProcessEntry> entries;
      const auto add = [&entries](std::int32_t pid, std::int32_t ppid,
                                  std::optional<std::int32_t> tty, std::string name) {
        entries.push_back({pid, ppid, pid, pid, tty, std::move(name)});
      };
      add(100, 1, std::nullopt, "ghostty");
      add(101, 100, 5, "claude");
      add(200, 1, std::nullopt, "code");
      add(201, 200, 6, "codex");
      add(300, 1, std::nullopt, "daemon");
      add(301, 300, 7, "aider");
      return ProcessTable(entries);
    };
    AgentDetector::ProcessProbe probe;
    // The agents are recognised from these arguments; every other pid reads as a plain shell. The
    // two probes below know nothing, hence "last input unknown, in ?" in the expected lines.
    probe.arguments = [](std::int32_t pid) -> std::optional<ProcessTable::Arguments> {
      if (pid == 101) return ProcessTable::Arguments{"/usr/bin/claude", {"claude"}};
      if (pid == 201) return ProcessTable::Arguments{"/usr/bin/codex", {"codex"}};
      if (pid == 301) return ProcessTable::Arguments{"/usr/bin/aider", {"aider"}};
      return ProcessTable::Arguments{"/bin/zsh", {"zsh"}};
    };
    probe.lastInput = [](std::int32_t) -> std::optional<double> { return std::nullopt; };
    probe.directory = [](std::int32_t) -> std::optional<std::string> { return std::nullopt; };
    deps.detector = AgentDetector(probe);
    deps.focus = [this](std::int32_t, bool) { return focus; };
    // Built from the same detector, processes and focus as the report itself, so the agent it
    // chooses can be compared with the ones the report lists.
    deps.makeDetection = [this] {
      AgentDetection::Dependencies detection;
      detection.detector = deps.detector;
      detection.processes = deps.processes;
      detection.focus = deps.focus;
      detection.commands = [this](const std::string& tool, const std::optional<std::string>&) {
        std::vector<AgentCommand> list;
        for (std::size_t i = 0; i < commands; ++i) {
          list.push_back(
              {"/c" + std::to_string(i), "does " + std::to_string(i), tool, "command", "user"});
        }
        return list;
      };
      return std::make_unique<AgentDetection>(detection);
    };
    // The message gives the terminal frame as a share of this display: 960 of 1920 and 540 of 1080
    // are both 0.5.
    deps.mainDisplay = [] { return Rect{0, 0, 1920, 1080}; };
    // Only the first agent's terminal has a name, so the one on terminal 6 is shown with a
    // question mark.
    deps.ttyName = [](std::int32_t tty) -> std::optional<std::string> {
      if (tty == 5) return "pts/5";
      return std::nullopt;
    };
    deps.wallSeconds = [] { return 5000.0; };
  }

  void run(std::optional<std::int32_t> pid = std::nullopt) { AgentContextDebug::run(pid, deps); }
  bool has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Gives the first line with this beginning, or nothing when there is none.
  std::optional<std::string> startingWith(const std::string& head) const {
    for (const std::string& line : lines) {
      if (line.starts_with(head)) return line;
    }
    return std::nullopt;
  }
};

TEST(AgentContextDebugTest, TheReportCoversTheAppInFrontAndTheAgentsElsewhere) {
  Report report;
  report.focus = TerminalFocus{true, Rect{0, 0, 960, 540}, "\u2733 Fix it", std::nullopt};
  report.run();
  EXPECT_EQ(report.lines[0], "accessibility: yes");
  EXPECT_EQ(report.lines[1],
            "in front: Ghostty (com.mitchellh.ghostty, pid 100); known terminal app: true");
  EXPECT_TRUE(report.lines[2].starts_with("cost: process table "));
  EXPECT_NE(report.lines[2].find(" ms (6 processes), agents "), std::string::npos);
  EXPECT_EQ(report.lines[3], "terminal: true");
  EXPECT_EQ(report.lines[4],
            "focus: in a terminal frame (0.0, 0.0, 960.0, 540.0), title \"\u2733 Fix it\", "
            "terminal's name -");
  const std::string claude = "Claude Code pid 101 (claude) on pts/5, last input unknown, in ?";
  EXPECT_EQ(report.lines[5], "  " + claude);
  EXPECT_EQ(report.lines[6], "chosen: " + claude);
  EXPECT_TRUE(report.lines[7].starts_with("whole check: "));
  EXPECT_EQ(report.lines[8], "own commands: 1");
  EXPECT_EQ(report.lines[9], "  /c0 (command, user): does 0");
  EXPECT_EQ(report.lines[10], "AGENT_CONTEXT on the main display:");
  EXPECT_NE(report.lines[11].find(R"("frame":{"h":0.5,"w":0.5,"x":0,"y":0})"), std::string::npos);
  EXPECT_EQ(report.lines[12], "agents in other apps:");
  // The regular editor's agent; not the background daemon's, not the front app's again.
  EXPECT_EQ(
      std::vector<std::string>(report.lines.begin() + 13, report.lines.end()),
      std::vector<std::string>{"  Code: Codex pid 201 (codex) on ?, last input unknown, in ?"});
}

// 200 is found among the running apps and replaces the front app, though the line still says "in
// front". 999 matches none of them, so the report falls back to the front app.
TEST(AgentContextDebugTest, AProcessIdPicksItsAppAndAnUnknownOneTheFront) {
  Report byPid;
  byPid.run(200);
  EXPECT_EQ(byPid.lines[1], "in front: Code (code, pid 200); known terminal app: true");
  Report unknown;
  unknown.run(999);
  EXPECT_EQ(unknown.lines[1],
            "in front: Ghostty (com.mitchellh.ghostty, pid 100); known terminal app: true");
}

// With no focus at all its line is left out, while a focus with empty parts prints dashes for
// them. When the focus is elsewhere no agent is chosen, although pid 101 still runs in the app. Of
// 15 commands the count is given in full but only the first 12, /c0 to /c11, are listed.
TEST(AgentContextDebugTest, MissingPartsAreLeftOutOrShownAsDashes) {
  Report noFocus;
  noFocus.deps.accessibility = false;
  noFocus.run();
  EXPECT_EQ(noFocus.lines[0], "accessibility: no (no titles or terminal focus)");
  EXPECT_FALSE(noFocus.startingWith("focus: "));

  Report bare;
  bare.focus = TerminalFocus{false, std::nullopt, std::nullopt, "zsh"};
  bare.run();
  EXPECT_TRUE(bare.has("focus: elsewhere, title -, terminal's name zsh"));
  EXPECT_TRUE(bare.has("chosen: none"));

  Report many;
  many.commands = 15;
  many.run();
  EXPECT_TRUE(many.has("own commands: 15"));
  EXPECT_TRUE(many.has("  /c11 (command, user): does 11"));
  EXPECT_FALSE(many.has("  /c12 (command, user): does 12"));
}

// Pid 12 matches no running app and the fallback is empty too, so the report stops there, without
// a cost line or a list of other apps.
TEST(AgentContextDebugTest, NothingInFrontIsTwoLines) {
  Report report;
  report.deps.accessibility = false;
  report.deps.frontApp = [] { return std::optional<FrontApp>(); };
  report.deps.runningApps = [] { return std::vector<AgentContextDebug::RunningApp>{}; };
  report.run(12);
  EXPECT_EQ(report.lines,
            (std::vector<std::string>{"accessibility: no (no titles or terminal focus)",
                                      "nothing in front"}));
}

}  // namespace
}  // namespace tessaranth::test
