// The agent group's cases in memory: matching, the argument block, detection, the choice, the
// focus rules and the agent-context message.
#include "selftest/agent_context_self_test.h"

#include <algorithm>
#include <cstring>

#include "stats/terminal_focus_reader.h"
#include "wire/utf8.h"

namespace tessaranth::AgentContextSelfTest {
namespace {

// The last component is a version number, and table() gives pids 103 and 111 that same number as
// their process name, so neither of these reveals the tool. Recognising it takes the folders of
// the path or the first argument.
const std::string kClaudeBinary = "/Users/me/.local/share/claude/versions/2.1.316";

// Builds one row of the fixed process tree. A row is in front on its terminal when `pgid` equals
// `foregroundGroup`; a process without a terminal has no `tty`, and the rows then pass 0 as the
// foreground group.
ProcessEntry entry(std::int32_t pid, std::int32_t ppid, std::int32_t pgid,
                   std::int32_t foregroundGroup, std::optional<std::int32_t> tty,
                   std::string name) {
  ProcessEntry result;
  result.pid = pid;
  result.ppid = ppid;
  result.pgid = pgid;
  result.foregroundGroup = foregroundGroup;
  result.tty = tty;
  result.name = std::move(name);
  return result;
}

// Reduces a match to its id so that "no tool" can be compared with an expected id of nullopt in a
// single expression.
std::optional<std::string> idOf(const std::optional<AgentTool>& tool) {
  if (!tool) return std::nullopt;
  return tool->id;
}

// The pointer leads into `sessions`, so the list must outlive it and stay unchanged while it is
// used; nullptr means that no session has the tool.
const AgentSession* byTool(const std::vector<AgentSession>& sessions, const std::string& id) {
  for (const AgentSession& session : sessions) {
    if (session.tool.id == id) return &session;
  }
  return nullptr;
}

AXNode node(std::optional<std::string> role, std::optional<std::string> description,
            std::vector<std::string> classes, std::optional<Rect> frame) {
  AXNode result;
  result.role = std::move(role);
  result.description = std::move(description);
  result.classes = std::move(classes);
  result.frame = frame;
  return result;
}

std::string textOf(const Bytes& bytes) { return utf8::lenientText(ByteView(bytes)); }

// The context behind kTerminalJson: a value changed here needs the same change there. The pids,
// the terminal number, the process name and the input time do not appear in that text, and of the
// directory only the last component does.
AgentContext terminalContext() {
  AgentContext context;
  context.app = FrontApp{1, "Ghostty", "com.mitchellh.ghostty", {}};
  TerminalFocus terminal;
  terminal.focused = true;
  // Covers the upper left quarter of kDisplay: x becomes (1728 - 1728) / 1920 = 0, the width 960 /
  // 1920 = 0.5 and the height 540 / 1080 = 0.5.
  terminal.frame = Rect{1728, 0, 960, 540};
  // The leading sign is expected to be gone from the encoded title, which reads "Fix it".
  terminal.title = "\u2733 Fix it";
  context.terminal = terminal;
  AgentSession session;
  session.pid = 7;
  session.tool = AgentTool{"claude-code",
                           "Claude Code",
                           {"claude"},
                           {"@anthropic-ai/claude-code", "/claude/versions/", "/claude-code/"}};
  session.tty = 5;
  session.processName = "claude";
  session.lastInput = 1.0;
  session.directory = "/Users/me/vembarlow";
  context.session = session;
  context.custom = {AgentCommand{"/fix", "Fix it", "claude-code", "command", "user"}};
  return context;
}

// The origin is deliberately not zero: an encoder that left out the subtraction would give x =
// 1728 / 1920 = 0.9 instead of 0.
constexpr Rect kDisplay{1728, 0, 1920, 1080};

// Compared byte for byte, so the sorted keys, the missing spaces and the escaped slash in "\/fix"
// are all part of what is expected.
const std::string kTerminalJson =
    R"({"app":{"bundleId":"com.mitchellh.ghostty","name":"Ghostty"},"custom":[{"description":"Fix it","kind":"command","name":"\/fix","scope":"user","tool":"claude-code"}],"dir":"vembarlow","terminal":{"focused":true,"frame":{"h":0.5,"w":0.5,"x":0,"y":0}},"title":"Fix it","tool":"claude-code","toolName":"Claude Code","v":1})";
// Without a terminal, "terminal" and "tool" stay as null and "custom" as an empty list, while
// "dir", "title" and "toolName" are left out altogether.
const std::string kBrowserJson =
    R"({"app":{"bundleId":"com.apple.Safari","name":"Safari"},"custom":[],"terminal":null,"tool":null,"v":1})";

}  // namespace

// Answers by pid and terminal number in place of the system, so the detection cases do not depend
// on what runs on the machine. The numbers belong to the rows of table() and have to change
// together with them.
AgentDetector::ProcessProbe probe() {
  AgentDetector::ProcessProbe fixed;
  fixed.arguments = [](std::int32_t pid) -> std::optional<ProcessTable::Arguments> {
    switch (pid) {
      case 103:
      case 111:
        return ProcessTable::Arguments{kClaudeBinary, {"claude"}};
      // A script run by node: the executable says nothing about the tool, only the second argument
      // does. Its child 121 is a codex binary in the same process group, which gives that group
      // two matching processes.
      case 120:
        return ProcessTable::Arguments{"/opt/homebrew/bin/node",
                                       {"node", "/opt/homebrew/bin/codex"}};
      case 121:
        return ProcessTable::Arguments{"/opt/homebrew/lib/node_modules/@openai/codex/vendor/codex",
                                       {"codex"}};
      case 142:
        return ProcessTable::Arguments{"/opt/homebrew/bin/python3",
                                       {"python3", "/Users/me/.local/bin/aider"}};
      // Every other pid answers as a plain shell, so a process counts as an agent only when it has
      // a case above.
      default:
        return ProcessTable::Arguments{"/bin/zsh", {"zsh"}};
    }
  };
  // Only the order of these times matters. Terminal 6 has the latest input, 300, but a shell is in
  // front there; among the terminals with an agent in front the order is 7 (200), 5 (100), 9 (50).
  fixed.lastInput = [](std::int32_t tty) -> std::optional<double> {
    switch (tty) {
      case 5:
        return 100;
      case 6:
        return 300;
      case 7:
        return 200;
      case 9:
        return 50;
      default:
        return std::nullopt;
    }
  };
  fixed.directory = [](std::int32_t pid) -> std::optional<std::string> {
    switch (pid) {
      case 103:
        // Its last component is the project name that a window title carries in choosing().
        return "/Users/me/Code/vembarlow";
      case 120:
        return "/Users/me/Code/site";
      case 142:
        return "/Users/me/Code/api";
      default:
        return std::nullopt;
    }
  };
  return fixed;
}

ProcessTable table() {
  const std::optional<std::int32_t> none;
  // The columns are pid, parent, process group, foreground group, terminal and name. App 100 owns
  // terminals 5 to 8. The tmux process 140 has parent 1, so aider on terminal 9 is no descendant
  // of the app; the tmux process 130 on terminal 8 is the only hint of a connection. App 200 and
  // its child have no terminal.
  return ProcessTable({
      entry(100, 1, 100, 0, none, "ghostty"),
      entry(101, 100, 101, 103, 5, "login"),
      entry(102, 101, 102, 103, 5, "zsh"),
      entry(103, 102, 103, 103, 5, "2.1.316"),
      entry(104, 103, 103, 103, 5, "sourcekit-lsp"),
      entry(110, 100, 110, 110, 6, "zsh"),
      entry(111, 110, 111, 110, 6, "2.1.316"),
      entry(120, 100, 120, 120, 7, "node"),
      entry(121, 120, 120, 120, 7, "codex"),
      entry(130, 100, 130, 130, 8, "tmux"),
      entry(140, 1, 140, 0, none, "tmux"),
      entry(141, 140, 141, 142, 9, "zsh"),
      entry(142, 141, 142, 142, 9, "aider"),
      entry(200, 1, 200, 0, none, "Safari"),
      entry(201, 200, 200, 0, none, "Safari Networking"),
  });
}

// Makes a new detector with a new probe for each call, so no case can depend on what an earlier
// one left behind.
Detect fixtureDetector() {
  return [](std::int32_t pid, bool knownTerminal, const ProcessTable& processes) {
    return AgentDetector(probe()).agents(pid, knownTerminal, processes);
  };
}

Encoder contextEncoder() {
  return [](const AgentContext& context, const std::optional<Rect>& display) {
    return context.encoded(display);
  };
}

// `match` is used only for the table of cases; the two title cases at the end call AgentTools
// directly and give the same result whichever matcher is handed in.
void matching(const Check& check, const Matcher& match) {
  struct Case {
    const char* label;
    std::string executable;
    std::vector<std::string> argv;
    std::optional<std::string> id;
  };
  // An `id` of nullopt means that the command line must match no tool. The last three cases guard
  // against matching too much: a shell, an unrelated script under node, and "claude-squad", which
  // merely begins with a tool's name.
  const std::vector<Case> cases = {
      {"agents: Claude Code's native binary (a version number)",
       kClaudeBinary,
       {"claude", "--dangerously-skip-permissions"},
       "claude-code"},
      {"agents: Claude Code through node",
       "/opt/homebrew/bin/node",
       {"node", "/opt/homebrew/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
       "claude-code"},
      {"agents: Codex's npm wrapper",
       "/opt/homebrew/bin/node",
       {"node", "/opt/homebrew/bin/codex"},
       "codex"},
      {"agents: Codex from the ChatGPT app",
       "/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex",
       {"codex"},
       "codex"},
      {"agents: Codex's platform binary",
       "/opt/homebrew/lib/node_modules/@openai/codex/vendor/aarch64-apple-darwin/codex/"
       "codex-aarch64-apple-darwin",
       {"codex-aarch64-apple-darwin"},
       "codex"},
      {"agents: Gemini CLI after a node option",
       "/opt/homebrew/Cellar/node/24.1.0/bin/node",
       {"node", "--no-warnings", "/opt/homebrew/bin/gemini"},
       "gemini"},
      {"agents: Aider through Python",
       "/opt/homebrew/Cellar/python@3.12/3.12.7/Frameworks/Python.framework/Versions/3.12/"
       "Resources/Python.app/Contents/MacOS/Python",
       {"/opt/homebrew/opt/python@3.12/bin/python3.12", "/Users/me/.local/bin/aider"},
       "aider"},
      {"agents: bun x opencode", "/Users/me/.bun/bin/bun", {"bun", "x", "opencode"}, "opencode"},
      {"agents: a shell is no agent", "/bin/zsh", {"-zsh"}, std::nullopt},
      {"agents: other node scripts aren't",
       "/opt/homebrew/bin/node",
       {"node", "server.js"},
       std::nullopt},
      {"agents: names only match whole",
       "/usr/local/bin/claude-squad",
       {"claude-squad"},
       std::nullopt},
  };
  for (const Case& one : cases) {
    check(outcomeOf([&] { return idOf(match(one.executable, one.argv)) == one.id; }), one.label);
  }
  // Two different leading signs are tried, and each has to go together with the space after it;
  // otherwise the comparison with the bare title fails.
  check(outcomeOf([] {
          return AgentTools::steadyTitle("\u2802 Fixing the tests") == "Fixing the tests" &&
                 AgentTools::steadyTitle("\u2733 Garden home server") == "Garden home server";
        }),
        "agents: a title without its spinner");
  // The sign alone is enough for Claude Code, as "Garden" names no tool; for Codex it is the word
  // in the title. A shell's title with its window size must give nothing.
  check(outcomeOf([] {
          return idOf(AgentTools::hinted("\u2733 Garden")) == "claude-code" &&
                 idOf(AgentTools::hinted("codex \u2014 ~/site")) == "codex" &&
                 !AgentTools::hinted("zsh \u2014 80\u00D724");
        }),
        "agents: titles that name a tool");
}

// Builds by hand the block that macOS returns for a process: a 32-bit argument count, the
// executable's path, zero padding, the arguments and then the environment, with a zero after each
// string.
void procArgs(const Check& check) {
  check(outcomeOf([] {
          Bytes block(4);
          const std::uint32_t count = 2;
          // The count is in the machine's own byte order, hence a plain copy of its bytes.
          std::memcpy(block.data(), &count, sizeof count);
          const auto add = [&block](std::string_view text, std::size_t zeros) {
            block.insert(block.end(), text.begin(), text.end());
            block.insert(block.end(), zeros, 0);
          };
          // One zero ends the path and two more are padding. A parser that skipped only one would
          // read empty strings as the first arguments.
          add("/bin/claude", 3);
          add("claude", 1);
          add("--resume", 1);
          // An environment string directly follows the arguments; only the count of 2 tells the
          // parser to stop before it.
          add("HOME=/x", 1);
          const auto parsed = ProcessTable::parseProcArgs(block);
          // The size checks the fixture itself: 4 + (11 + 3) + (6 + 1) + (8 + 1) + (7 + 1) = 42
          // bytes.
          return block.size() == 42 && parsed && parsed->executable == "/bin/claude" &&
                 parsed->argv == std::vector<std::string>{"claude", "--resume"};
        }),
        "agents: KERN_PROCARGS2 layout");
}

// Runs the detection for app 100 once and reads several cases off the one result. The pointers
// taken below lead into `found.sessions`, which must therefore stay as it is until the end.
void detection(const Check& check, const Detect& detect) {
  AgentDetector::Found found;
  const bool ran = outcomeOf([&] {
    found = detect(100, true, table());
    return true;
  });
  // The three are 103 on terminal 5, 120 on terminal 7 and 142 on terminal 9. Terminal 6 has its
  // agent in the background, and on terminal 8 only tmux runs.
  check(ran && found.terminal && found.sessions.size() == 3,
        "agents: one per terminal, only what's in front (" + std::to_string(found.sessions.size()) +
            ")");
  const AgentSession* claude = byTool(found.sessions, "claude-code");
  check(claude && claude->pid == 103 && claude->tty == 5,
        "agents: Claude Code under login and zsh");
  const AgentSession* codex = byTool(found.sessions, "codex");
  // Both 120 and 121 look like Codex and share group 120; the session has to carry the pid of the
  // group's leader, not that of its child.
  check(codex && codex->pid == 120, "agents: the wrapper stands for its group");
  const AgentSession* aider = byTool(found.sessions, "aider");
  check(aider && aider->pid == 142 && aider->directory == "/Users/me/Code/api",
        "agents: inside a tmux session");
  // `ran` is needed because none_of holds for an empty list: without it a detection that gave
  // nothing would pass.
  check(ran && std::none_of(found.sessions.begin(), found.sessions.end(),
                            [](const AgentSession& session) { return session.pid == 111; }),
        "agents: a job in the background isn't in front");
  // This case and the next use the same app without terminals and differ only in the flag: false
  // must give no terminal, true must give one even though no sessions are found.
  check(outcomeOf([&] {
          const auto browser = detect(200, false, table());
          return !browser.terminal && browser.sessions.empty();
        }),
        "agents: an app without terminals isn't one");
  check(outcomeOf([&] { return detect(200, true, table()).terminal; }),
        "agents: a known terminal app with no tabs yet");
}

// Takes the sessions from one detection and varies only the title and the program name given to
// the choice. If the detection yields nothing, the list stays empty and the cases that expect a
// session fail.
void choosing(const Check& check, const Detect& detect) {
  std::vector<AgentSession> sessions;
  outcomeOf([&] {
    sessions = detect(100, true, table()).sessions;
    return true;
  });
  const auto chosen = [](const std::vector<AgentSession>& list, std::optional<std::string> title,
                         std::optional<std::string> name) {
    return AgentDetector::choose(list, title, name);
  };
  // With no title and no name the latest input decides: 200 for Codex against 100 and 50.
  check(outcomeOf([&] {
          const auto one = chosen(sessions, std::nullopt, std::nullopt);
          return one && one->tool.id == "codex";
        }),
        "agents: the terminal typed in last");
  // The title outranks the input time: Claude Code is chosen with 100 although Codex has 200.
  check(outcomeOf([&] {
          const auto one = chosen(sessions, "\u2733 Fix the login bug", std::nullopt);
          return one && one->tool.id == "claude-code";
        }),
        "agents: the title's spinner names Claude Code");
  // No sign and no tool name here; "vembarlow" matches the last component of the directory of pid
  // 103. The "zsh" in the title must not rule the session out, unlike a program name of "zsh"
  // below.
  check(outcomeOf([&] {
          const auto one = chosen(sessions, "vembarlow \u2014 zsh", std::nullopt);
          return one && one->pid == 103;
        }),
        "agents: the title names the project");
  check(outcomeOf([&] {
          const auto one = chosen(sessions, std::nullopt, "2.1.316");
          return one && one->pid == 103;
        }),
        "agents: the focused editor terminal's program");
  // A known program name that fits no session gives no agent at all; falling back to the latest
  // input would wrongly report Codex.
  check(outcomeOf([&] { return !chosen(sessions, std::nullopt, "zsh"); }),
        "agents: a focused shell runs no agent");
  // A title that points to Claude Code must not produce a session when there is none to choose
  // from.
  check(outcomeOf([&] { return !chosen({}, "\u2733 x", std::nullopt); }), "agents: none");
}

// Each path starts at the focused element and goes outward through its containers. The second
// argument of locate() is true for the editor's paths and false for those of the terminal apps.
void focus(const Check& check) {
  const std::optional<std::string> none;
  // The helper field that has the focus is only 8 by 14, so the frame has to come from further
  // out. The expected one belongs to the node with the classes "terminal" and "xterm", not to the
  // narrower screen inside it or the wrappers, which begin 8 higher.
  const std::vector<AXNode> editorTerminal = {
      node("AXTextField",
           "Terminal 2, 2.1.316 Run the command: Toggle Screen Reader Accessibility Mode",
           {"xterm-helper-textarea"}, Rect{2356, 904, 8, 14}),
      node("AXGroup", none, {"xterm-helpers"}, Rect{2356, 904, 8, 14}),
      node("AXGroup", none, {"xterm-screen"}, Rect{2335, 78, 1141, 980}),
      node("AXGroup", none, {"terminal", "xterm", "xterm-dom-renderer-owner-2", "focus"},
           Rect{2315, 78, 1181, 980}),
      node("AXGroup", none, {"xterm-wrapper"}, Rect{2315, 70, 1181, 988}),
      node("AXGroup", none, {"terminal-wrapper", "active", "focus"}, Rect{2315, 70, 1181, 988}),
  };
  // Focus is in a text field of the same editor, but no container has a terminal's class; with the
  // flag set, a text area alone must not count.
  const std::vector<AXNode> editorText = {
      node("AXTextArea", "The editor is not accessible at this time",
           {"inputarea", "monaco-mouse-cursor-text"}, std::nullopt),
      node("AXGroup", none, {"monaco-editor"}, Rect{0, 0, 900, 700}),
  };
  // Negative coordinates, as on a display to the left of and above the main one, have to pass
  // through unchanged.
  const Rect paneFrame{-1993, -261, 1146, 1378};
  const std::vector<AXNode> pane = {
      node("AXTextArea", none, {}, paneFrame),
      node("AXScrollArea", none, {}, paneFrame),
      node("AXGroup", "Terminal pane", {}, paneFrame),
  };
  const std::vector<AXNode> textArea = {node("AXTextArea", none, {}, Rect{10, 50, 800, 500})};

  check(
      outcomeOf([&] {
        const TerminalFocus found = TerminalFocusReader::locate(editorTerminal, true);
        // The name is taken from "Terminal 2, 2.1.316 Run the command: ...": what follows the
        // comma, without the hint after it.
        return found.focused && found.frame == Rect{2315, 78, 1181, 980} && found.name == "2.1.316";
      }),
      "agents: Cursor's terminal panel");
  check(outcomeOf([&] { return !TerminalFocusReader::locate(editorText, true).focused; }),
        "agents: focus in the editor, not its terminal");
  check(outcomeOf([&] {
          const TerminalFocus found = TerminalFocusReader::locate(pane, false);
          return found.focused && found.frame == paneFrame && !found.name;
        }),
        "agents: Ghostty's pane");
  check(outcomeOf([&] {
          return TerminalFocusReader::locate(textArea, false).frame == Rect{10, 50, 800, 500};
        }),
        "agents: Terminal's text area");
  // The second text has no number and no comma, so it must give no name instead of "pane".
  check(outcomeOf([] {
          return TerminalFocusReader::editorTerminalName("Terminal 1, zsh") == "zsh" &&
                 !TerminalFocusReader::editorTerminalName("Terminal pane");
        }),
        "agents: an editor terminal's name");
}

// Compares the encoder's output with the two fixed texts. The pid of the front app is set in both
// contexts but is in neither text.
void wire(const Check& check, const Encoder& encode) {
  const AgentContext terminal = terminalContext();
  AgentContext browser;
  browser.app = FrontApp{2, "Safari", "com.apple.Safari", {}};

  // The label shows the text produced, so it is made before the case is reported.
  std::string text;
  const bool terminalSame = outcomeOf([&] {
    text = textOf(encode(terminal, kDisplay));
    return text == kTerminalJson;
  });
  check(terminalSame, "agents: AGENT_CONTEXT json (" + text + ")");
  std::string browserText;
  const bool browserSame = outcomeOf([&] {
    browserText = textOf(encode(browser, std::nullopt));
    return browserText == kBrowserJson;
  });
  check(browserSame, "agents: not a terminal (" + browserText + ")");
  // The display begins at x = 1728 and the rectangle ends at 100, so they do not overlap and
  // nullopt is expected, not a frame with negative fractions.
  check(outcomeOf([] {
          return !AgentContext::normalized(Rect{0, 0, 100, 100}, kDisplay);
        }),
        "agents: a terminal on another display has no frame");
  // Encodes one context twice, which would reveal output that depends on the time or on an
  // unstable order of keys.
  check(outcomeOf([&] { return encode(terminal, kDisplay) == encode(terminal, kDisplay); }),
        "agents: same context, same bytes");
}

// Keeps the order in which the cases are reported. Only commands() writes to disk, so it alone
// gets `report`; the components under check are the defaults.
void all(const Check& check, const FolderReport& report) {
  matching(check);
  procArgs(check);
  detection(check);
  choosing(check);
  focus(check);
  commands(check, commandsReader(), report);
  wire(check);
}

}  // namespace tessaranth::AgentContextSelfTest
