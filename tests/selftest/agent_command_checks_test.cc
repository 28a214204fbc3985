// The agent group's commands cases on the real reader and on broken ones, and the folder they
// work in.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "selftest/agent_context_self_test.h"
#include "stats/agent_commands_reader.h"
#include "support/recorded_checks.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace tessaranth::test {
namespace {

using namespace AgentContextSelfTest;

const std::string kLinkCase = "agents: a project's links out of it and its pipes are never read (";
const std::string kInsideCase =
    "agents: links inside the project and the user's own links are read (";

// A temporary folder of the test's own, so that fixtures of tests running beside it in other
// processes are not taken for ones this test left behind.
struct PrivateTemp {
  TempFolder folder{"agent-commands-tmp"};
  ScopedEnv tmpdir{"TMPDIR", folder.path().string()};
};

std::vector<std::filesystem::path> fixtureFolders() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (entry.path().filename().string().starts_with("agent-commands-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// The real reader, except that it also lists every file of the project's commands folder as it
// reads it in the ordinary way: whole, through the links, and waiting on special files.
ReaderFactory carelessReader() {
  return [](const std::string& home) -> CommandsOf {
    const CommandsOf real = commandsReader()(home);
    return [real](const std::string& tool, const std::optional<std::string>& project) {
      std::vector<AgentCommand> found = real(tool, project);
      if (!project || tool != "claude-code") return found;
      std::error_code ignored;
      for (const auto& entry :
           std::filesystem::directory_iterator(*project + "/.claude/commands", ignored)) {
        const std::string name = "/" + entry.path().stem().string();
        if (entry.path().extension() != ".md" ||
            std::any_of(found.begin(), found.end(),
                        [&name](const AgentCommand& command) { return command.name == name; })) {
          continue;
        }
        std::ifstream file(entry.path());
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        found.push_back({name, text, tool, "command", "project"});
      }
      return found;
    };
  };
}

TEST(AgentCommandChecksTest, TheRealReaderPassesEveryCaseAndTheFolderIsGone) {
  const PrivateTemp temp;
  const auto before = fixtureFolders();
  RecordedChecks recorded;
  commands(recorded.check());
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  ASSERT_EQ(recorded.cases.size(), 10u);
  const std::vector<std::string> fixed = {
      "agents: front matter description", "agents: first line as description",
      "agents: a skill's folded description", "agents: the project's wins"};
  const std::vector<std::string> labels = recorded.labels();
  EXPECT_EQ(std::vector<std::string>(labels.begin() + 1, labels.begin() + 5), fixed);
  EXPECT_TRUE(recorded.labels()[0].starts_with("agents: Claude Code's commands and skills ([\""));
  EXPECT_EQ(recorded.labels()[5],
            "agents: Codex's prompts and skills ([\"/prompts:review\", \"$drill\"])");
  EXPECT_EQ(recorded.labels()[6], "agents: Gemini's TOML commands");
  EXPECT_EQ(recorded.labels()[7], "agents: tools without own commands");
  EXPECT_TRUE(recorded.labels()[8].starts_with(kLinkCase));
  EXPECT_TRUE(recorded.labels()[9].starts_with(kInsideCase));
  EXPECT_NE(recorded.labels()[9].find("\"/inner\""), std::string::npos);
  EXPECT_EQ(fixtureFolders(), before);
}

TEST(AgentCommandChecksTest, AReaderThatFollowsLinksOutAndOpensThePipeFailsWithinTheBound) {
  const PrivateTemp temp;
  const auto before = fixtureFolders();
  const auto started = std::chrono::steady_clock::now();
  RecordedChecks recorded;
  commands(recorded.check(), carelessReader());
  // Bounded by the two waits of the read (2 s each) and the fixture's own work, never a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_EQ(recorded.cases.size(), 10u);
  EXPECT_FALSE(recorded.cases[8].ok);
  EXPECT_EQ(recorded.cases[8].label, kLinkCase + "[])");
  EXPECT_FALSE(recorded.cases[9].ok);
  // The cases before the links exist are untouched by how the links are read.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_TRUE(recorded.cases[i].ok) << recorded.cases[i].label;
  EXPECT_EQ(fixtureFolders(), before);
}

TEST(AgentCommandChecksTest, ReadersThatLoseTheRulesFailTheirCases) {
  // Folds nothing and keeps quotes: the raw front matter value.
  const ReaderFactory leaky = [](const std::string& home) -> CommandsOf {
    const CommandsOf real = commandsReader()(home);
    return [real](const std::string& tool, const std::optional<std::string>& project) {
      std::vector<AgentCommand> found = real(tool, project);
      if (!project) return found;
      // Reads the link out of the project as the project's own command.
      std::ifstream secret(std::filesystem::path(*project).parent_path() / "secret.txt");
      if (secret) {
        std::string text;
        std::getline(secret, text);
        found.push_back({"/leak", text, tool, "command", "project"});
      }
      return found;
    };
  };
  const ReaderFactory projectLoses = [](const std::string& home) -> CommandsOf {
    const CommandsOf real = commandsReader()(home);
    return [real](const std::string& tool, const std::optional<std::string>& project) {
      std::vector<AgentCommand> found = real(tool, project);
      for (AgentCommand& command : found) {
        if (command.name == "/deploy")
          command = {"/deploy", "Deploy (mine)", tool, "command", "user"};
      }
      return found;
    };
  };
  const ReaderFactory none = [](const std::string&) -> CommandsOf { return nullptr; };
  struct Row {
    const char* name;
    ReaderFactory reader;
    std::vector<std::size_t> failing;
  };
  const std::vector<Row> rows = {
      {"leaks the secret", leaky, {8}},
      {"user over project", projectLoses, {4}},
      {"no reader", none, {0, 1, 2, 3, 4, 5, 6, 8, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedChecks recorded;
    commands(recorded.check(), row.reader);
    ASSERT_EQ(recorded.cases.size(), 10u);
    std::vector<std::size_t> failing;
    for (std::size_t i = 0; i < recorded.cases.size(); ++i) {
      if (!recorded.cases[i].ok) failing.push_back(i);
    }
    EXPECT_EQ(failing, row.failing);
  }
}

}  // namespace
}  // namespace tessaranth::test
