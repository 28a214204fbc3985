// Agent detection over a fixed process table, probe, focus and commands, in virtual time: when
// the process scan is reused, which apps count as terminals or editors, what the focus and the
// commands contribute, and the log summary.

#include "stats/agent_detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stats/agent_tools.h"
#include "support/fake_workspace.h"
#include "support/temp_folder.h"

namespace tessaranth::test {
namespace {

using Arguments = ProcessTable::Arguments;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Feeds AgentDetection fixed answers through its injected functions and checks both the context it
// returns and which functions it called. The fixture counts process scans and records the reads of
// commands and focus, so reuse and skipped work can be seen from outside. Time is a plain value
// handed to update(), which makes the limits exact without waiting. The last two tests need no
// fixture: they check how a workspace snapshot becomes a front app and how a context becomes a log
// line.
const Arguments kShell{"/usr/bin/bash", {"bash"}};

// The foreground value is the process group that holds the terminal. Shell 101 carries 102, so
// claude is in front there; shell 501 carries its own 501, so it sits at its prompt. Processes
// without a terminal carry 0 and no tty.
ProcessEntry process(std::int32_t pid, std::int32_t ppid, std::int32_t pgid,
                     std::int32_t foreground, std::optional<std::int32_t> tty,
                     const std::string& name) {
  return ProcessEntry{pid, ppid, pgid, foreground, tty, name};
}

// A known terminal (100) running Claude Code on tty 5; an app without terminals (200); an app
// no table knows (300) with Codex on a terminal of its own (tty 7); a window class "XTerm"
// without a desktop entry (400) running Claude Code (tty 8); a terminal at a prompt (500, tty 9).
class AgentDetectionTest : public ::testing::Test {
 protected:
  // The functions capture this fixture. detection is declared last, so the counters and lists they
  // use exist before it is built and outlive it.
  AgentDetectionTest() : detection(dependencies()) {}

  // Can be called again for another detection; the new one shares the counters and the focus of
  // this fixture.
  AgentDetection::Dependencies dependencies() {
    AgentDetection::Dependencies d;
    d.detector = AgentDetector(AgentDetector::ProcessProbe{
        [](std::int32_t pid) -> std::optional<Arguments> {
          const std::map<std::int32_t, Arguments> answers = {
              {101, kShell},
              {102, {"/home/me/.local/bin/claude", {"claude"}}},
              {301, {"/usr/bin/codex", {"codex"}}},
              {401, {"/home/me/.local/bin/claude", {"claude"}}},
              {501, kShell},
          };
          const auto found = answers.find(pid);
          // Processes without an entry answer like ones whose arguments cannot be read.
          if (found == answers.end()) return std::nullopt;
          return found->second;
        },
        [](std::int32_t) -> std::optional<double> { return 1'700'000'000.0; },
        [](std::int32_t pid) -> std::optional<std::string> {
          // The pid is part of the path, so a test can tell whose directory was used:
          // "/home/me/project-102" belongs to claude, not to its shell.
          return "/home/me/project-" + std::to_string(pid);
        }});
    d.processes = [this] {
      ++scans;
      return ProcessTable({
          process(1, 0, 1, 0, std::nullopt, "systemd"),
          process(100, 1, 100, 0, std::nullopt, "ghostty"),
          process(101, 100, 101, 102, 5, "bash"),
          process(102, 101, 102, 102, 5, "claude"),
          process(200, 1, 200, 0, std::nullopt, "firefox"),
          process(300, 1, 300, 0, std::nullopt, "ide"),
          process(301, 300, 301, 301, 7, "codex"),
          process(400, 1, 400, 0, std::nullopt, "xterm"),
          process(401, 400, 401, 401, 8, "claude"),
          process(500, 1, 500, 0, std::nullopt, "konsole"),
          process(501, 500, 501, 501, 9, "bash"),
      });
    };
    d.commands = [this](const std::string& tool, const std::optional<std::string>& project) {
      commandReads.emplace_back(tool, project);
      // One command named after the tool, so the list in the context shows which reads went into
      // it and in what order.
      return std::vector<AgentCommand>{{"/" + tool, "", tool, "command", "user"}};
    };
    d.focus = [this](std::int32_t pid, bool editor) {
      focusReads.emplace_back(pid, editor);
      // Empty unless a test sets it, which stands for a focus that cannot be read.
      return focus;
    };
    return d;
  }

  // The clock moves on and stays there, so "after" counts from the previous call: two calls with
  // 100 ms end 200 ms after the start.
  AgentContext update(const FrontApp& app, Duration after = Duration::zero()) {
    now += after;
    return detection.update(app, now);
  }

  const FrontApp ghostty{100, "Ghostty", "com.mitchellh.ghostty", "com.mitchellh.ghostty"};
  const FrontApp firefox{200, "Firefox", "firefox", "firefox"};
  const FrontApp ide{300, "IDE", "org.example.Ide", "Ide"};
  // Without an identity, the window class is all that can mark this app as a terminal.
  const FrontApp xterm{400, "XTerm", "", "XTerm"};
  const FrontApp konsole{500, "Konsole", "org.kde.konsole", "konsole"};

  int scans = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> commandReads;
  std::vector<std::pair<std::int32_t, bool>> focusReads;
  std::optional<TerminalFocus> focus;
  MonoTime now{seconds(1000)};
  AgentDetection detection;
};

// The life of a scan is 2 s for a terminal and 10 s for another app, and the limit itself is
// already too old: 1999 ms reuses the scan, 2 s does not.
TEST_F(AgentDetectionTest, TheScanIsReusedForLessThanItsLife) {
  struct Case {
    const char* what;
    FrontApp app;
    Duration age;
    int scans;
  };
  for (const Case& c : std::vector<Case>{
           {"a terminal just under 2 s", ghostty, milliseconds(1999), 1},
           {"a terminal at 2 s", ghostty, seconds(2), 2},
           {"another app just under 10 s", firefox, milliseconds(9999), 1},
           {"another app at 10 s", firefox, seconds(10), 2},
       }) {
    // A new detection for each row, because a scan kept from the row before would change the
    // count.
    AgentDetection fresh(dependencies());
    scans = 0;
    fresh.update(c.app, now);
    fresh.update(c.app, now + c.age);
    EXPECT_EQ(scans, c.scans) << c.what;
  }
}

// 100 ms is far below both limits, so the second scan can only come from the change of app. The
// third call keeps the app and the scan.
TEST_F(AgentDetectionTest, AnotherAppInFrontRescansAtOnce) {
  update(ghostty);
  update(firefox, milliseconds(100));
  EXPECT_EQ(scans, 2);
  // Focus and choice are worked out on every call, the scan is not.
  update(firefox, milliseconds(100));
  EXPECT_EQ(scans, 2);
}

TEST_F(AgentDetectionTest, ANonTerminalGivesTheAppOnly) {
  AgentContext expected;
  expected.app = firefox;
  // The whole context is compared, so a terminal, session or command that slips in fails as well.
  EXPECT_EQ(update(firefox), expected);
  EXPECT_TRUE(commandReads.empty());
  EXPECT_TRUE(focusReads.empty());
  // Nothing in front gives an empty context, also right after an app was there.
  EXPECT_EQ(detection.update(std::nullopt, now), AgentContext{});
}

TEST_F(AgentDetectionTest, AKnownTerminalWithAnAgent) {
  focus = TerminalFocus{true, Rect{0, 0, 800, 600}, "\u2733 claude", std::nullopt};
  const AgentContext context = update(ghostty);
  ASSERT_TRUE(context.session);
  EXPECT_EQ(context.session->pid, 102);
  EXPECT_EQ(context.session->tool.id, "claude-code");
  // The glyph is still in the title at this stage; it is removed when the context is encoded.
  EXPECT_EQ(context.terminal, focus) << "a terminal app keeps its title";
  // The flag is false because the app is asked about as a terminal, not as an editor.
  EXPECT_EQ(focusReads, (std::vector<std::pair<std::int32_t, bool>>{{100, false}}));
  // The project is the directory of the agent, pid 102. One read is expected, since the tool is
  // known.
  EXPECT_EQ(commandReads, (decltype(commandReads){{"claude-code", "/home/me/project-102"}}));
  EXPECT_EQ(context.custom.size(), 1u);
}

TEST_F(AgentDetectionTest, UnreadableFocus) {
  struct Case {
    const char* what;
    FrontApp app;
    bool editor;
    bool focused;
  };
  // With no answer about the focus, the context still has a terminal object with no frame or
  // title. A known terminal is then taken as focused, an editor as not focused. The last row is
  // known by its window class alone.
  for (const Case& c : std::vector<Case>{
           {"a known terminal counts as focused", ghostty, false, true},
           {"an unknown app with an agent is an editor", ide, true, false},
           {"a window class of a known terminal without an entry", xterm, false, true},
       }) {
    // The rows share one detection and one list, so reads of the row before have to go first.
    focusReads.clear();
    const AgentContext context = update(c.app);
    ASSERT_TRUE(context.terminal) << c.what;
    EXPECT_EQ(*context.terminal, (TerminalFocus{c.focused, {}, {}, {}})) << c.what;
    EXPECT_TRUE(context.session) << c.what;
    EXPECT_EQ(focusReads, (std::vector<std::pair<std::int32_t, bool>>{{c.app.pid, c.editor}}))
        << c.what;
  }
}

// The title can help to pick a session but must not leave in the context, because it names the
// file being edited and not the agent.
TEST_F(AgentDetectionTest, AnEditorsTitleOnlyServesTheChoice) {
  focus = TerminalFocus{false, std::nullopt, "main.rs \u2014 project", std::nullopt};
  const AgentContext context = update(ide);
  ASSERT_TRUE(context.terminal);
  EXPECT_EQ(context.terminal->title, std::nullopt);
  ASSERT_TRUE(context.session);
  EXPECT_EQ(context.session->tool.id, "codex");
}

// The shell holds the foreground of tty 9, so there is a terminal but no session. Commands are
// then read for both tools, without a project, and joined in the order of the reads.
TEST_F(AgentDetectionTest, ATerminalWithoutAnAgentOffersTheDefaultCommands) {
  const AgentContext context = update(konsole);
  ASSERT_TRUE(context.terminal);
  EXPECT_FALSE(context.session);
  EXPECT_EQ(commandReads,
            (decltype(commandReads){{"claude-code", std::nullopt}, {"codex", std::nullopt}}));
  // Stops here if the size is wrong, since the next lines index into the list.
  ASSERT_EQ(context.custom.size(), 2u);
  EXPECT_EQ(context.custom[0].name, "/claude-code");
  EXPECT_EQ(context.custom[1].name, "/codex");
}

TEST(AgentDetectionFrontAppTest, NamesAndIdentity) {
  struct Case {
    const char* what;
    std::string name;
    std::string bundleId;
    FrontApp front;
  };
  // The name falls back to the identity and then to "App". The identity itself stays empty in the
  // last row, so it is not filled from the window class, which is passed on in its own field.
  for (const Case& c : std::vector<Case>{
           {"its entry's name",
            "Konsole",
            "org.kde.konsole",
            {9, "Konsole", "org.kde.konsole", "konsole"}},
           {"its identity without a name",
            "",
            "org.kde.konsole",
            {9, "org.kde.konsole", "org.kde.konsole", "konsole"}},
           {"neither", "", "", {9, "App", "", "konsole"}},
       }) {
    FakeWorkspace workspace;
    WorkspaceSnapshot snapshot;
    WorkspaceApp app;
    app.pid = 9;
    app.wmClass = {"konsole", "konsole"};
    app.identity.name = c.name;
    app.identity.bundleId = c.bundleId;
    snapshot.apps = {app};
    snapshot.front = 9;
    workspace.setSnapshot(snapshot);
    EXPECT_EQ(AgentDetection::frontApp(workspace), c.front) << c.what;
  }
  FakeWorkspace empty;
  // A workspace without a front app gives no value, which update() accepts as nothing in front.
  EXPECT_EQ(AgentDetection::frontApp(empty), std::nullopt);
}

TEST(AgentDetectionSummaryTest, Lines) {
  TempFolder sys("agents-sys");
  // A terminal number is split into major and minor to find its folder: 5 is 0:5, and DEVNAME
  // there gives "ttyS5".
  sys.write("dev/char/0:5/uevent", "MAJOR=0\nMINOR=5\nDEVNAME=ttyS5\n");
  const TerminalDevices devices(sys.path(), "/dev");

  AgentContext example;
  example.app = FrontApp{7, "Ghostty", "com.mitchellh.ghostty", ""};
  example.terminal = TerminalFocus{true, Rect{1728, 0, 960, 540}, "Fix it", std::nullopt};
  AgentSession session;
  session.pid = 7;
  // The expected lines say Claude Code, so this relies on it being first in the table.
  session.tool = AgentTools::all().front();
  session.tty = 5;
  session.directory = "/Users/me/vembarlow";
  example.session = session;
  example.custom = {{"/fix", "Fix it", "claude-code", "command", "user"}};

  AgentContext notTerminal;
  notTerminal.app = example.app;
  // Each variant is a copy that changes a few fields, so the example itself stays as it is for the
  // rows below.
  AgentContext noAgent = example;
  noAgent.session.reset();
  // Cutting toward zero turns 10.9 into 10, -3.7 into -3 and 600.99 into 600; rounding down would
  // give -4 for the second.
  noAgent.terminal->frame = Rect{10.9, -3.7, 800.5, 600.99};
  noAgent.custom.clear();
  AgentContext elsewhere = example;
  elsewhere.terminal->focused = false;
  AgentContext oddFrame = example;
  // Converting NaN or infinity to an integer is undefined in C++, so the summary has to catch them
  // first; both print as 0 while 5 and 6 are kept.
  oddFrame.terminal->frame = Rect{std::nan(""), std::numeric_limits<double>::infinity(), 5, 6};
  AgentContext bare = example;
  bare.session->tty.reset();
  bare.session->directory.reset();
  bare.terminal->frame.reset();
  AgentContext unknownDevice = example;
  // 77 is 0:77, which has no folder in the test tree, so the line shows "?" as it does for a
  // missing tty.
  unknownDevice.session->tty = 77;

  struct Case {
    const char* what;
    AgentContext context;
    std::string line;
  };
  // The frame is printed only with the focus in the terminal: the row with the focus elsewhere
  // still has one, but its line leaves it out. A missing frame drops just the "at" part. Of the
  // directory the last component is shown.
  for (const Case& c : std::vector<Case>{
           {"nothing", AgentContext{}, "nothing in front"},
           {"not a terminal", notTerminal, "Ghostty (not a terminal)"},
           {"the worked example", example,
            "Ghostty: Claude Code (pid 7, ttyS5, vembarlow), terminal in focus at 1728,0 "
            "960\u00d7540, 1 own commands"},
           {"no agent, the frame cut toward zero", noAgent,
            "Ghostty: terminal in focus at 10,-3 800\u00d7600, no agent in front; 0 own commands"},
           {"focus elsewhere", elsewhere,
            "Ghostty: Claude Code (pid 7, ttyS5, vembarlow), focus outside the terminal, 1 own "
            "commands"},
           {"values that are no numbers", oddFrame,
            "Ghostty: Claude Code (pid 7, ttyS5, vembarlow), terminal in focus at 0,0 5\u00d76, 1 "
            "own commands"},
           {"no device, no folder", bare,
            "Ghostty: Claude Code (pid 7, ?, ?), terminal in focus, 1 own commands"},
           {"a device without a name", unknownDevice,
            "Ghostty: Claude Code (pid 7, ?, vembarlow), terminal in focus at 1728,0 960\u00d7540, "
            "1 own commands"},
       }) {
    EXPECT_EQ(AgentDetection::summary(c.context, devices), c.line) << c.what;
  }
}

}  // namespace
}  // namespace tessaranth::test
