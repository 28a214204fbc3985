// The agent group's in-memory cases on the real components and on broken ones: a broken
// component fails its own cases and leaves the others passing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftest/agent_context_self_test.h"
#include "stats/agent_tools.h"
#include "support/recorded_checks.h"

namespace tessaranth::test {
namespace {

using namespace AgentContextSelfTest;

// Labels of matching() in the order its cases run. The comparison is by position, so adding,
// renaming or moving a case there means changing this list as well.
const std::vector<std::string> kMatchingLabels = {
    "agents: Claude Code's native binary (a version number)",
    "agents: Claude Code through node",
    "agents: Codex's npm wrapper",
    "agents: Codex from the ChatGPT app",
    "agents: Codex's platform binary",
    "agents: Gemini CLI after a node option",
    "agents: Aider through Python",
    "agents: bun x opencode",
    "agents: a shell is no agent",
    "agents: other node scripts aren't",
    "agents: names only match whole",
    "agents: a title without its spinner",
    "agents: titles that name a tool",
};
// The 3 in the first label is the number of sessions found. A detector that finds another number
// fails under a different label, such as the "(4)" and "(0)" in the rows of broken detectors.
const std::vector<std::string> kDetectionLabels = {
    "agents: one per terminal, only what's in front (3)",
    "agents: Claude Code under login and zsh",
    "agents: the wrapper stands for its group",
    "agents: inside a tmux session",
    "agents: a job in the background isn't in front",
    "agents: an app without terminals isn't one",
    "agents: a known terminal app with no tabs yet",
};
const std::vector<std::string> kChoosingLabels = {
    "agents: the terminal typed in last",    "agents: the title's spinner names Claude Code",
    "agents: the title names the project",   "agents: the focused editor terminal's program",
    "agents: a focused shell runs no agent", "agents: none",
};
const std::vector<std::string> kFocusLabels = {
    "agents: Cursor's terminal panel",
    "agents: focus in the editor, not its terminal",
    "agents: Ghostty's pane",
    "agents: Terminal's text area",
    "agents: an editor terminal's name",
};
// Compared byte for byte: keys in alphabetical order, no spaces between tokens, and the slash of
// /fix written as \/. The raw literal keeps that backslash as a character of the text.
const std::string kTerminalJson =
    R"({"app":{"bundleId":"com.mitchellh.ghostty","name":"Ghostty"},"custom":[{"description":"Fix it","kind":"command","name":"\/fix","scope":"user","tool":"claude-code"}],"dir":"vembarlow","terminal":{"focused":true,"frame":{"h":0.5,"w":0.5,"x":0,"y":0}},"title":"Fix it","tool":"claude-code","toolName":"Claude Code","v":1})";
// Without a terminal, terminal and tool are written as null, while dir, title and toolName are
// left out altogether.
const std::string kBrowserJson =
    R"({"app":{"bundleId":"com.apple.Safari","name":"Safari"},"custom":[],"terminal":null,"tool":null,"v":1})";

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(AgentChecksTest, TheRealComponentsPassEveryInMemoryCaseInOrder) {
  RecordedChecks recorded;
  matching(recorded.check());
  procArgs(recorded.check());
  detection(recorded.check());
  choosing(recorded.check());
  focus(recorded.check());
  wire(recorded.check());
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  const std::vector<std::string> wireLabels = {
      "agents: AGENT_CONTEXT json (" + kTerminalJson + ")",
      "agents: not a terminal (" + kBrowserJson + ")",
      "agents: a terminal on another display has no frame",
      "agents: same context, same bytes",
  };
  EXPECT_EQ(recorded.labels(), joined({kMatchingLabels,
                                       {"agents: KERN_PROCARGS2 layout"},
                                       kDetectionLabels,
                                       kChoosingLabels,
                                       kFocusLabels,
                                       wireLabels}));
  EXPECT_EQ(kTerminalJson.size(), 318u);
  EXPECT_EQ(kBrowserJson.size(), 101u);
}

TEST(AgentChecksTest, AMatcherThatTakesPrefixesFailsTheWholeNameCaseOnly) {
  // Takes claude-squad for claude, as a prefix match would, by handing the real matcher another
  // path. Every other executable goes through unchanged, so no other case may fail.
  const Matcher prefixes = [](std::string_view executable, const std::vector<std::string>& argv) {
    if (executable.ends_with("/claude-squad")) return AgentTools::match("/usr/bin/claude", argv);
    return AgentTools::match(executable, argv);
  };
  RecordedChecks recorded;
  matching(recorded.check(), prefixes);
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{"agents: names only match whole"});
}

TEST(AgentChecksTest, BrokenDetectorsFailTheirCases) {
  // A detector that also reports the background job of tab 6.
  const Detect withBackground = [](std::int32_t pid, bool known, const ProcessTable& processes) {
    AgentDetector::Found found = fixtureDetector()(pid, known, processes);
    // Only this pid's answer gets the extra session. Its count goes from 3 to 4, which is what
    // changes the first label in the row below.
    if (pid == 100) {
      AgentSession job;
      job.pid = 111;
      job.tool = *AgentTools::match("/x/claude/versions/2.1.316", {"claude"});
      job.tty = 6;
      job.lastInput = 300;
      found.sessions.push_back(job);
    }
    return found;
  };
  // A detector that reports the binary of a group instead of the wrapper that leads it.
  const Detect binaryOverWrapper = [](std::int32_t pid, bool known, const ProcessTable& processes) {
    AgentDetector::Found found = fixtureDetector()(pid, known, processes);
    // Iterating by reference is what changes `found` itself. The number of sessions stays the
    // same, so the first case keeps its label and passes.
    for (AgentSession& session : found.sessions) {
      if (session.pid == 120) session.pid = 121;
    }
    return found;
  };
  // The return type has to be spelled out: a lambda that only throws would be deduced to return
  // void and would not convert to Detect.
  const Detect throwing = [](std::int32_t, bool, const ProcessTable&) -> AgentDetector::Found {
    throw std::runtime_error("no table");
  };
  struct Row {
    const char* name;
    Detect detect;
    std::vector<std::string> detectionFails;
    std::vector<std::string> choosingFails;
  };
  // With the throwing detector two choosing cases still pass, the focused shell and "none",
  // because the answer they expect is no agent.
  const std::vector<Row> rows = {
      {"background job",
       withBackground,
       {"agents: one per terminal, only what's in front (4)",
        "agents: a job in the background isn't in front"},
       // Its terminal saw input last, so it wins the choice without title or name.
       {"agents: the terminal typed in last"}},
      {"binary over wrapper", binaryOverWrapper, {"agents: the wrapper stands for its group"}, {}},
      {"throwing",
       throwing,
       {"agents: one per terminal, only what's in front (0)",
        "agents: Claude Code under login and zsh", "agents: the wrapper stands for its group",
        "agents: inside a tmux session", "agents: a job in the background isn't in front",
        "agents: an app without terminals isn't one",
        "agents: a known terminal app with no tabs yet"},
       {"agents: the terminal typed in last", "agents: the title's spinner names Claude Code",
        "agents: the title names the project", "agents: the focused editor terminal's program"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedChecks detected;
    detection(detected.check(), row.detect);
    EXPECT_EQ(detected.failed(), row.detectionFails);
    // A detector that throws must fail the cases one by one and not end the group early, so every
    // row still records all 7 of them.
    EXPECT_EQ(detected.cases.size(), kDetectionLabels.size());
    RecordedChecks chosen;
    choosing(chosen.check(), row.detect);
    EXPECT_EQ(chosen.failed(), row.choosingFails);
    EXPECT_EQ(chosen.cases.size(), kChoosingLabels.size());
  }
}

TEST(AgentChecksTest, BrokenEncodersFailTheWireCasesAndShowWhatTheyWrote) {
  // Slashes left as they are.
  const Encoder plainSlashes = [](const AgentContext& context, const std::optional<Rect>& display) {
    Bytes bytes = context.encoded(display);
    std::string text(bytes.begin(), bytes.end());
    // The search resumes at the same index, because erasing the backslash moves the slash into its
    // place. In "\/fix" with its quotes, the match at 1 leaves the slash at 1.
    for (std::size_t at = text.find("\\/"); at != std::string::npos; at = text.find("\\/", at)) {
      text.erase(at, 1);
    }
    return Bytes(text.begin(), text.end());
  };
  // Different bytes on every call.
  auto calls = std::make_shared<int>(0);
  // The counter sits behind a shared pointer because the lambda's call operator is const and
  // copies of the Encoder have to go on counting together.
  const Encoder restless = [calls](const AgentContext& context,
                                   const std::optional<Rect>& display) {
    Bytes bytes = context.encoded(display);
    // Appends character 32 on even calls and 33 on odd ones, a space or an exclamation mark, so
    // two calls in a row differ in their last byte.
    bytes.push_back(static_cast<std::uint8_t>(' ' + (*calls)++ % 2));
    return bytes;
  };
  std::string unescaped = kTerminalJson;
  // The terminal text holds one \/, so a single erase gives what plainSlashes writes, 317 bytes.
  // The browser text holds none, so its case goes on passing.
  unescaped.erase(unescaped.find("\\/"), 1);

  RecordedChecks slashes;
  wire(slashes.check(), plainSlashes);
  EXPECT_EQ(slashes.failed(),
            std::vector<std::string>{"agents: AGENT_CONTEXT json (" + unescaped + ")"});

  RecordedChecks changing;
  wire(changing.check(), restless);
  // Cases 0 and 1 compare the whole text and fail on the extra byte; case 3 wants equal bytes from
  // repeated encoding. Case 2 is about the frame, which the extra byte leaves alone.
  ASSERT_EQ(changing.cases.size(), 4u);
  EXPECT_FALSE(changing.cases[0].ok);
  EXPECT_FALSE(changing.cases[1].ok);
  EXPECT_TRUE(changing.cases[2].ok);
  EXPECT_FALSE(changing.cases[3].ok);
}

}  // namespace
}  // namespace tessaranth::test
