#include "stats/agent_tools.h"

#include <unicode/uchar.h>

#include <array>
#include <initializer_list>

#include "stats/path_text.h"
#include "stats/unicode_text.h"

namespace tessaranth::AgentTools {

namespace {

// Programs that run a script or package named in their arguments.
constexpr std::array<std::string_view, 11> kInterpreters = {
    "node", "bun", "deno", "npx", "bunx", "pnpx", "pnpm", "tsx", "uv", "uvx", "pipx"};
// The sub-commands by which package runners start a package ("bun x opencode").
constexpr std::array<std::string_view, 5> kRunnerVerbs = {"x", "run", "exec", "dlx", "tool"};
constexpr std::array<std::string_view, 6> kScriptSuffixes = {".js", ".mjs", ".cjs",
                                                             ".ts", ".py",  ".exe"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  for (const auto item : set) {
    if (item == name) return true;
  }
  return false;
}

bool isInterpreter(std::string_view name) {
  return contains(kInterpreters, name) || name.starts_with("python");
}

std::optional<AgentTool> byName(std::initializer_list<std::string_view> names) {
  for (const auto& tool : all()) {
    for (const auto& executable : tool.executables) {
      for (const auto name : names) {
        if (executable == name) return tool;
      }
    }
  }
  return std::nullopt;
}

std::optional<AgentTool> byHint(std::string_view text) {
  for (const auto& tool : all()) {
    for (const auto& hint : tool.hints) {
      if (text.find(hint) != std::string_view::npos) return tool;
    }
  }
  return std::nullopt;
}

bool isBraille(char32_t c) { return c >= 0x2800 && c <= 0x28FF; }

// What agents put in front of their terminal titles: spinner frames, the eight-spoked asterisk,
// middle dots, asterisks and white space.
bool isTitleDecoration(char32_t c) {
  return isBraille(c) || c == 0x2733 || c == 0x00B7 || c == U'*' ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// The platform's "whitespaces" set: space separators and the tab.
bool isSpaceOrTab(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isMark(char32_t c) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & U_GC_M_MASK) != 0;
}

}  // namespace

const std::vector<AgentTool>& all() {
  static const std::vector<AgentTool> tools = {
      {"claude-code",
       "Claude Code",
       {"claude"},
       {"@anthropic-ai/claude-code", "/claude/versions/", "/claude-code/"}},
      {"codex",
       "Codex",
       {"codex"},
       {"@openai/codex", "/codex-cli/", "codex-aarch64-apple-darwin", "codex-x86_64-apple-darwin"}},
      {"gemini", "Gemini CLI", {"gemini"}, {"@google/gemini-cli"}},
      {"aider", "Aider", {"aider"}, {"aider-chat", "/aider/"}},
      {"opencode", "opencode", {"opencode"}, {"opencode-ai"}},
      {"cursor-agent", "Cursor Agent", {"cursor-agent"}, {"/cursor-agent/"}},
      {"amp", "Amp", {"amp"}, {"@sourcegraph/amp"}},
      {"goose", "Goose", {"goose"}, {}},
      {"copilot", "Copilot CLI", {"copilot"}, {"@github/copilot"}},
      {"qwen", "Qwen Code", {"qwen"}, {"@qwen-code/qwen-code"}},
      {"crush", "Crush", {"crush"}, {"@charmland/crush"}},
      {"droid", "Droid", {"droid"}, {}},
  };
  return tools;
}

std::string baseName(std::string_view path) {
  std::string name = UnicodeText::lowerCased(lastPathComponent(path));
  for (const auto suffix : kScriptSuffixes) {
    if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

std::optional<AgentTool> match(std::string_view executable, const std::vector<std::string>& argv) {
  const std::string_view first = argv.empty() ? std::string_view() : std::string_view(argv[0]);
  const std::string program = baseName(executable);
  const std::string firstName = baseName(first);
  if (auto tool = byName({program, firstName})) return tool;
  // Only the executable's own path: an argument that merely mentions a tool's folder is no sign.
  if (auto tool = byHint(executable)) return tool;
  if (!isInterpreter(program) && !isInterpreter(firstName)) return std::nullopt;
  if (argv.size() < 2) return std::nullopt;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("-") || contains(kRunnerVerbs, argument)) continue;
    // The first real argument is the script or package; the walk never looks past it.
    if (auto tool = byName({baseName(argument)})) return tool;
    return byHint(argument);
  }
  return std::nullopt;
}

std::string steadyTitle(std::string_view title) {
  const std::u32string scalars = UnicodeText::scalars(title);
  std::size_t start = 0;
  while (start < scalars.size() && isTitleDecoration(scalars[start])) ++start;
  std::size_t end = scalars.size();
  while (end > start && isSpaceOrTab(scalars[end - 1])) --end;
  while (start < end && isSpaceOrTab(scalars[start])) ++start;
  return UnicodeText::utf8(std::u32string_view(scalars).substr(start, end - start));
}

std::optional<AgentTool> hinted(std::string_view title) {
  const std::u32string scalars = UnicodeText::scalars(title);
  if (!scalars.empty() && (scalars.front() == 0x2733 || isBraille(scalars.front()))) {
    return all().front();
  }
  // Words are runs of letters and "-": digits and everything else separate, so "qwen3" is the
  // word "qwen" while "codex-review" is one word that names nothing.
  const std::u32string lower = UnicodeText::scalars(UnicodeText::lowerCased(title));
  std::vector<std::string> words;
  std::u32string word;
  const auto endWord = [&] {
    if (!word.empty()) words.push_back(UnicodeText::utf8(word));
    word.clear();
  };
  for (const char32_t c : lower) {
    // A combining mark belongs to the letter before it, as one user-perceived character.
    if (u_isalpha(static_cast<UChar32>(c)) || c == U'-' || (!word.empty() && isMark(c))) {
      word += c;
    } else {
      endWord();
    }
  }
  endWord();
  for (const auto& tool : all()) {
    for (const auto& executable : tool.executables) {
      for (const auto& w : words) {
        if (w == executable) return tool;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tessaranth::AgentTools
