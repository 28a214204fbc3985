// The agent catalogue's rules: which tool a process runs, what a window title says, and which
// apps are terminals.

#include "stats/agent_tools.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stats/terminal_apps.h"

namespace tessaranth::test {
namespace {

std::optional<std::string> idOf(const std::optional<AgentTool>& tool) {
  if (!tool) return std::nullopt;
  return tool->id;
}

TEST(AgentToolsTest, Catalogue) {
  std::vector<std::string> ids;
  for (const auto& tool : AgentTools::all()) ids.push_back(tool.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "gemini", "aider", "opencode",
                                           "cursor-agent", "amp", "goose", "copilot", "qwen",
                                           "crush", "droid"}));
  EXPECT_EQ(AgentTools::all()[1].name, "Codex");
}

TEST(AgentToolsTest, BaseNames) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"/usr/lib/node_modules/@openai/codex/bin/cli.js", "cli"},
      {"/Library/Frameworks/Python.framework/Resources/Python.app/Contents/MacOS/Python", "python"},
      {"/usr/bin/python3.12", "python3.12"},
      {"x.py.js", "x"},  // each suffix once, in turn
      {"x.js.py", "x.js"},
      {"Setup.EXE", "setup"},
      {"/opt/tools/bin/", "bin"},
      {"/", "/"},
      {"", ""},
      {"-zsh", "-zsh"},
      {"/opt/ÉDITEUR", "éditeur"},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentTools::baseName(c.path), c.name) << c.path;
}

TEST(AgentToolsTest, Matching) {
  struct Case {
    std::string executable;
    std::vector<std::string> argv;
    std::optional<std::string> tool;
  } cases[] = {
      // Native executable named by a version number, by its first argument.
      {"/Users/me/.local/share/claude/versions/2.1.316",
       {"claude", "--dangerously-skip-permissions"},
       "claude-code"},
      // By the "/claude/versions/" fragment alone.
      {"/home/me/.local/share/claude/versions/2.1.316", {"2.1.316"}, "claude-code"},
      {"/opt/homebrew/bin/node",
       {"node", "/opt/homebrew/lib/node_modules/@anthropic-ai/claude-code/cli.js"},
       "claude-code"},
      {"/opt/homebrew/bin/node", {"node", "/opt/homebrew/bin/codex"}, "codex"},
      {"/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex",
       {"codex"},
       "codex"},
      {"/opt/homebrew/lib/node_modules/@openai/codex/vendor/aarch64-apple-darwin/codex/"
       "codex-aarch64-apple-darwin",
       {"codex-aarch64-apple-darwin"},
       "codex"},
      {"/opt/homebrew/Cellar/node/24.1.0/bin/node",
       {"node", "--no-warnings", "/opt/homebrew/bin/gemini"},
       "gemini"},
      {"/Library/Frameworks/Python.framework/Versions/3.12/Resources/Python.app/Contents/MacOS/"
       "Python",
       {"/Library/Frameworks/Python.framework/Versions/3.12/bin/python3.12",
        "/Users/me/.local/bin/aider"},
       "aider"},
      {"/Users/me/.bun/bin/bun", {"bun", "x", "opencode"}, "opencode"},
      {"/bin/zsh", {"-zsh"}, std::nullopt},
      {"/opt/homebrew/bin/node", {"node", "server.js"}, std::nullopt},
      {"/usr/local/bin/claude-squad", {"claude-squad"}, std::nullopt},
      // A stand-in reached through a link keeps the link's name as its first argument.
      {"/usr/bin/sleep", {"/tmp/x/claude", "600"}, "claude-code"},
      // Package runner with a scoped package, by hint.
      {"/usr/bin/npx", {"npx", "-y", "@google/gemini-cli"}, "gemini"},
      {"/usr/bin/uvx", {"uvx", "--from", "aider-chat", "aider"}, "aider"},
      {"/usr/bin/pnpm", {"pnpm", "dlx", "@qwen-code/qwen-code@latest"}, "qwen"},
      // The walk stops at the first real argument.
      {"/usr/bin/node", {"node", "server.js", "/usr/bin/codex"}, std::nullopt},
      // An interpreter followed only by options.
      {"/usr/bin/node", {"node", "--version"}, std::nullopt},
      {"/usr/bin/node", {"node"}, std::nullopt},
      // An empty argument vector compares "" and never reaches the walk.
      {"/usr/bin/node", {}, std::nullopt},
      {"/usr/bin/codex", {}, "codex"},
      // Hints are searched in the executable's path only.
      {"/usr/bin/vim", {"vim", "/home/me/src/claude-code/notes.md"}, std::nullopt},
      // Names compare in lower case; catalogue order decides between two names.
      {"/usr/local/bin/Codex", {"CLAUDE"}, "claude-code"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idOf(AgentTools::match(c.executable, c.argv)), c.tool) << c.executable;
  }
}

TEST(AgentToolsTest, SteadyTitles) {
  struct Case {
    std::string title;
    std::string steady;
  } cases[] = {
      {"\u2802 Fixing the tests", "Fixing the tests"},
      {"\u2733 Fix the login bug", "Fix the login bug"},
      {"  \u00b7 * \u28ff\u2800 Build \t", "Build"},
      {"zsh \u2014 80\u00d724 ", "zsh \u2014 80\u00d724"},
      {"\u3000Title\u00a0", "Title"},
      {"Title \u2733", "Title \u2733"},
      {"", ""},
      {"\u2733", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentTools::steadyTitle(c.title), c.steady) << c.title;
}

TEST(AgentToolsTest, TitleHints) {
  struct Case {
    std::string title;
    std::optional<std::string> tool;
  } cases[] = {
      {"\u2733 Fix the login bug", "claude-code"},
      {"\u2733", "claude-code"},
      {"\u2810 codex", "claude-code"},  // the glyph decides, whatever follows
      {"codex \u2014 ~/site", "codex"},
      {"zsh \u2014 80\u00d724", std::nullopt},
      {"Qwen3 at work", "qwen"},       // digits separate
      {"codex-review", std::nullopt},  // a hyphen joins
      {"my_gemini_run", "gemini"},     // underscores separate
      {"AIDER: main.py", "aider"},
      {"goose and amp", "amp"},       // catalogue order, not title order
      {"droid\u00e9", std::nullopt},  // an accented letter joins the word
      {" \u2733 late spinner", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(idOf(AgentTools::hinted(c.title)), c.tool) << c.title;
}

TEST(AgentToolsTest, TerminalAppIdentities) {
  EXPECT_EQ(TerminalApps::bundleIds().size(), 19u + 22u + 6u);
  EXPECT_EQ(TerminalApps::editors().size(), 7u + 6u);
  struct Case {
    std::string identity;
    bool terminal;
    bool editor;
  } cases[] = {
      {"com.apple.Terminal", true, false},
      {"com.apple.terminal", true, false},
      {"com.microsoft.VSCode", true, true},
      {"dev.zed.Zed-Preview", true, true},
      {"org.gnome.Terminal", true, false},
      {"org.gnome.terminal", true, false},
      {"alacritty", true, false},
      {"Alacritty", true, false},
      {"debian-xterm", true, false},
      {"ORG.WEZFURLONG.WEZTERM", true, false},
      {"code", true, true},
      {"Code", true, true},
      {"cursor", true, true},
      {"zed", true, true},
      {"org.gnome.Nautilus", false, false},
      {"firefox-esr", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalApps::isTerminal(c.identity), c.terminal) << c.identity;
    EXPECT_EQ(TerminalApps::isEditor(c.identity), c.editor) << c.identity;
  }
}

}  // namespace
}  // namespace tessaranth::test
