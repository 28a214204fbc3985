/*
 * Runs AgentCommandsReader against real files in a temporary home and project, and checks which
 * commands it lists, in what order and with which scope. The fixture writes a base set of files; a
 * test adds or removes some, then builds a reader and asks for one agent's commands. Time comes
 * from a manual clock, so cached answers age only when a test moves it. Later tests call the
 * static helpers for reading a file's head, testing containment and finding the home folder
 * directly. The last one changes HOME for the whole process and puts it back.
 */
#include "stats/agent_commands_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/passwd_home.h"
#include "support/manual_clock.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;
using Reader = AgentCommandsReader;

// Keeps the order of the list, so comparisons check sorting and merging as well as membership.
std::vector<std::string> namesOf(const std::vector<AgentCommand>& commands) {
  std::vector<std::string> names;
  for (const auto& command : commands) names.push_back(command.name);
  return names;
}

// Returns a pointer into the given vector, valid while that vector lives unchanged, or null if the
// name is absent. Callers that dereference it at once depend on the command being there.
const AgentCommand* find(const std::vector<AgentCommand>& commands, const std::string& name) {
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const auto& command) { return command.name == name; });
  return found == commands.end() ? nullptr : &*found;
}

// A home folder, a project folder and a folder of dotfiles outside both, with the agents' files
// that a user and a cloned project may hold.
class AgentCommandsReaderTest : public ::testing::Test {
 protected:
  // The base set that the expected lists below build on, so a file added here changes several of
  // them. Both scopes hold a deploy.md, which makes every Claude Code test with this project also
  // a test of the merge.
  AgentCommandsReaderTest() {
    // The "frontend" folder does not show in the resulting "/component", unlike the Gemini "git"
    // folder further down, which gives "/git:commit".
    temp_.write("home/.claude/commands/frontend/component.md",
                "---\ndescription: Make a new component\nargument-hint: [name]\n---\n"
                "Build $ARGUMENTS");
    temp_.write("home/.claude/commands/fix.md",
                "\n# Fix the failing test\nRun the tests and fix what fails.");
    temp_.write("home/.claude/commands/deploy.md", "Deploy (mine)");
    temp_.write("home/.claude/skills/pdf/SKILL.md",
                "---\nname: pdf\ndescription: >\n  Read and fill\n  PDF forms\n---\nBody");
    // Its front matter name is valid, so it is the dot in the folder name that must keep this
    // skill out of the lists.
    temp_.write("home/.claude/skills/.hidden/SKILL.md", "---\nname: hidden\n---");
    temp_.write("project/.claude/commands/deploy.md",
                "---\ndescription: \"Deploy this site\"\n---\nSteps");
    temp_.write("home/.codex/prompts/review.md", "---\ndescription: Review my diff\n---\n");
    temp_.write("home/.codex/skills/drill/SKILL.md", "---\nname: drill\n---\n");
    temp_.write("home/.gemini/commands/git/commit.toml",
                "description = \"Write a commit message\"\nprompt = \"...\"\n");
  }

  std::string path(const std::string& name) const { return (temp_ / name).string(); }
  // Builds a new reader on every call; a test about caching has to keep one in a local variable
  // instead.
  Reader reader() const { return Reader(home(), clock_); }
  std::string home() const { return path("home"); }
  std::string project() const { return path("project"); }

  test::TempFolder temp_;
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
};

// The user's entries come first, commands before skills, then the project's. The user's "/deploy"
// disappears from between "/component" and "/fix", and the project's stands in the project's part.
TEST_F(AgentCommandsReaderTest, ClaudeCodeWithProject) {
  auto commands = reader().commands("claude-code", project());
  const auto names = namesOf(commands);
  EXPECT_EQ(names, (std::vector<std::string>{"/component", "/fix", "/pdf", "/deploy"}));
  EXPECT_EQ(*find(commands, "/component"),
            (AgentCommand{"/component", "Make a new component", "claude-code", "command", "user"}));
  EXPECT_EQ(find(commands, "/fix")->description, "Fix the failing test");
  EXPECT_EQ(*find(commands, "/pdf"),
            (AgentCommand{"/pdf", "Read and fill PDF forms", "claude-code", "skill", "user"}));
  EXPECT_EQ(*find(commands, "/deploy"),
            (AgentCommand{"/deploy", "Deploy this site", "claude-code", "command", "project"}));
}

// The prefix depends on agent and kind: Codex prompts get "/prompts:", Codex skills get "$". An
// agent without known folders gives an empty list, and a skill with neither description nor body
// gives an empty description.
TEST_F(AgentCommandsReaderTest, CodexGeminiAndOthers) {
  auto r = reader();
  const auto codex = r.commands("codex", std::nullopt);
  ASSERT_EQ(namesOf(codex), (std::vector<std::string>{"/prompts:review", "$drill"}));
  EXPECT_EQ(codex[0],
            (AgentCommand{"/prompts:review", "Review my diff", "codex", "prompt", "user"}));
  EXPECT_EQ(codex[1], (AgentCommand{"$drill", "", "codex", "skill", "user"}));
  const auto gemini = r.commands("gemini", std::nullopt);
  ASSERT_FALSE(gemini.empty());
  EXPECT_EQ(gemini[0],
            (AgentCommand{"/git:commit", "Write a commit message", "gemini", "command", "user"}));
  EXPECT_TRUE(r.commands("goose", project()).empty());
  // The project equal to the home folder reads only the user's folders.
  for (const auto& command : r.commands("claude-code", home())) EXPECT_EQ(command.scope, "user");
}

// In the project, a link counts only if its target lies within the project, whereas the user's own
// folder may link anywhere. Pipes and devices are refused.
TEST_F(AgentCommandsReaderTest, LinksPipesAndDevicesInTheProject) {
  // This line would become the description if the file were read, so the search below finds it
  // under whatever name it might be listed.
  temp_.write("dotfiles/netrc.md", "machine example.org login me password hunter2\n");
  temp_.write("dotfiles/linked.md", "Linked from my dotfiles");
  temp_.write("project/docs/inner.md", "Kept in the project's docs");
  const auto commands = path("project/.claude/commands");
  fs::create_symlink(path("dotfiles/netrc.md"), commands + "/leak.md");
  fs::create_symlink(path("project/docs/inner.md"), commands + "/inner.md");
  fs::create_symlink("/dev/null", commands + "/device.md");
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // reader that tried would hang the test.
  ASSERT_EQ(::mkfifo((commands + "/pipe.md").c_str(), 0600), 0);
  // Leads back to its own parent folder; a walk that followed it would meet the same files again.
  fs::create_symlink(commands, commands + "/round");
  fs::create_symlink(path("dotfiles"), commands + "/out");
  fs::create_symlink(path("dotfiles/linked.md"), home() + "/.claude/commands/linked.md");

  const auto found = reader().commands("claude-code", project());
  const auto names = namesOf(found);
  // "/leak" would show that a file link was followed out of the project, "/netrc" that the folder
  // link "out" was entered.
  for (const char* absent : {"/leak", "/pipe", "/device", "/netrc"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
  }
  for (const auto& command : found)
    EXPECT_EQ(command.description.find("hunter2"), std::string::npos);
  ASSERT_NE(find(found, "/inner"), nullptr);
  EXPECT_EQ(find(found, "/inner")->description, "Kept in the project's docs");
  EXPECT_EQ(find(found, "/inner")->scope, "project");
  // The same file can be reached through the user's link and through the project's "out". Had the
  // latter been followed, the project's entry would have won and the scope would differ.
  ASSERT_NE(find(found, "/linked"), nullptr);
  EXPECT_EQ(find(found, "/linked")->scope, "user");  // "out" was not entered
  EXPECT_EQ(std::count(names.begin(), names.end(), "/deploy"), 1);
}

// Files are found up to two folders down, so "two" is listed and "three" is not. The ".md" ending
// is case-sensitive, and dot files and names with blanks are left out. A skill takes its front
// matter name if that is valid, else its folder's name: "bad name" falls back to "badname", while
// "my skill" has no valid name at all. A loose file in the skills folder is not a skill.
TEST_F(AgentCommandsReaderTest, NamesDepthsAndSkillFolders) {
  temp_.write("home/.claude/commands/Caps.md", "x");
  temp_.write("home/.claude/commands/upper.MD", "x");
  temp_.write("home/.claude/commands/.dot.md", "x");
  temp_.write("home/.claude/commands/with blank.md", "x");
  temp_.write("home/.claude/commands/a/b/two.md", "x");
  temp_.write("home/.claude/commands/a/b/c/three.md", "x");
  temp_.write("home/.claude/skills/unnamed/SKILL.md", "---\ndescription: d\n---\n");
  temp_.write("home/.claude/skills/badname/SKILL.md", "---\nname: bad name\n---\n");
  temp_.write("home/.claude/skills/my skill/SKILL.md", "---\ndescription: d\n---\n");
  temp_.write("home/.claude/skills/fix/SKILL.md", "---\ndescription: The skill\n---\n");
  temp_.write("home/.claude/skills/plain.md", "---\nname: plain\n---\n");
  const auto found = reader().commands("claude-code", std::nullopt);
  // Capitals sort before small letters, and skills form their own sorted run after the commands.
  EXPECT_EQ(namesOf(found), (std::vector<std::string>{"/Caps", "/component", "/deploy", "/two",
                                                      "/badname", "/fix", "/pdf", "/unnamed"}));
  // The skill named like a command of the same scope replaces it.
  EXPECT_EQ(find(found, "/fix")->kind, "skill");
}

// A command that the project overrides leaves the user's part entirely. "/zeta" is therefore
// sorted among the project's entries instead of taking the user's old position.
TEST_F(AgentCommandsReaderTest, ProjectCommandWinsAtItsOwnPlace) {
  temp_.write("home/.claude/commands/zeta.md", "mine");
  temp_.write("project/.claude/commands/alpha.md", "theirs");
  temp_.write("project/.claude/commands/zeta.md", "theirs");
  const auto found = reader().commands("claude-code", project());
  EXPECT_EQ(namesOf(found),
            (std::vector<std::string>{"/component", "/fix", "/pdf", "/alpha", "/deploy", "/zeta"}));
  EXPECT_EQ(find(found, "/zeta")->scope, "project");
}

// The merge leaves three user entries and 161 from the project, 164 in all. Index 3 is "/deploy"
// and index 4 is "/p1000", so the last kept index, 149, is "/p1145". Numbering from 1000 gives all
// names the same width, so text order equals numeric order.
TEST_F(AgentCommandsReaderTest, CapsAt150AfterTheMerge) {
  for (int i = 0; i < 160; ++i)
    temp_.write("project/.claude/commands/p" + std::to_string(1000 + i) + ".md", "x");
  const auto found = reader().commands("claude-code", project());
  ASSERT_EQ(found.size(), 150u);
  // The user's four come first; their "/deploy" was replaced by the project's.
  EXPECT_EQ(namesOf(found)[0], "/component");
  EXPECT_EQ(found[3].name, "/deploy");
  EXPECT_EQ(found.back().name, "/p1145");
}

// Names are compared in composed form but returned with their original bytes. Uncomposed, "e" plus
// the accent plus "a" would sort before the single-scalar accented letter, because "e" has the
// lower code point; composed, it falls between that letter alone and that letter followed by "b".
TEST_F(AgentCommandsReaderTest, SortsByCodePointAfterComposition) {
  for (const char* name : {"b", "B", "9", "\xC3\xA9",
                           "e\xCC\x81"
                           "a",
                           "\xC3\xA9"
                           "b",
                           "e"}) {
    // The files are empty, and an empty file still counts as a command.
    temp_.write(std::string("home/.gemini/commands/") + name + ".toml", "");
  }
  // Removes the fixture's own Gemini command so that just the names above remain.
  fs::remove_all(home() + "/.gemini/commands/git");
  const auto found = reader().commands("gemini", std::nullopt);
  EXPECT_EQ(namesOf(found), (std::vector<std::string>{"/9", "/B", "/b", "/e", "/\xC3\xA9",
                                                      "/e\xCC\x81"
                                                      "a",
                                                      "/\xC3\xA9"
                                                      "b"}));
}

// An answer holds for less than 15 seconds after it was read: it is still served at 14999 ms and
// read anew at 15000. The hit in between does not extend its life, or the next millisecond would
// change nothing.
TEST_F(AgentCommandsReaderTest, CachesEachFolderFor15Seconds) {
  auto r = reader();
  const auto first = r.commands("claude-code", project());
  fs::remove_all(home() + "/.claude");
  clock_->advance(std::chrono::milliseconds(14999));
  EXPECT_EQ(r.commands("claude-code", project()), first);
  clock_->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(namesOf(r.commands("claude-code", project())), (std::vector<std::string>{"/deploy"}));
  // An empty answer is cached like any other.
  temp_.write("home/.claude/commands/late.md", "x");
  // Five seconds into the second reading the missing home folder is still remembered; the ten
  // seconds after that complete its 15, and the new file appears.
  clock_->advance(std::chrono::seconds(5));
  EXPECT_EQ(namesOf(r.commands("claude-code", project())), (std::vector<std::string>{"/deploy"}));
  clock_->advance(std::chrono::seconds(10));
  EXPECT_EQ(namesOf(r.commands("claude-code", project())),
            (std::vector<std::string>{"/late", "/deploy"}));
}

// The optional last argument names a folder in which the resolved file must lie; without it, links
// may lead anywhere. Whatever is not a regular file gives no value, with or without that folder.
TEST_F(AgentCommandsReaderTest, Head) {
  temp_.write("project/big.md", std::string(4095, 'a') + "\xE2\x82\xAC" + std::string(900, 'b'));
  temp_.write("project/plain.md", "plain");
  temp_.write("outside.md", "outside");
  fs::create_symlink(path("project/plain.md"), path("project/in-link.md"));
  fs::create_symlink(path("outside.md"), path("project/out-link.md"));
  fs::create_symlink("/dev/null", path("project/device.md"));
  ASSERT_EQ(::mkfifo(path("project/pipe").c_str(), 0600), 0);

  const auto big = Reader::head(path("project/big.md"), Reader::kHeadBytes, std::nullopt);
  ASSERT_TRUE(big);
  // The letters fill 4095 bytes, so the limit falls inside the three-byte euro sign. The broken
  // remainder becomes one U+FFFD, which keeps the result valid UTF-8.
  EXPECT_EQ(*big, std::string(4095, 'a') + "\xEF\xBF\xBD");
  const auto within = std::optional<std::string>(project());
  EXPECT_EQ(Reader::head(path("project/in-link.md"), 4096, within), "plain");
  EXPECT_EQ(Reader::head(path("project/out-link.md"), 4096, within), std::nullopt);
  EXPECT_EQ(Reader::head(path("project/out-link.md"), 4096, std::nullopt), "outside");
  EXPECT_EQ(Reader::head(path("project/pipe"), 4096, std::nullopt), std::nullopt);
  EXPECT_EQ(Reader::head(path("project/device.md"), 4096, std::nullopt), std::nullopt);
  EXPECT_EQ(Reader::head(project(), 4096, std::nullopt), std::nullopt);
  EXPECT_EQ(Reader::head(path("missing"), 4096, std::nullopt), std::nullopt);
  // A containing folder that cannot be resolved refuses a file that would otherwise be readable.
  EXPECT_EQ(Reader::head(path("project/plain.md"), 4096, path("missing")), std::nullopt);
}

// Both paths are resolved before they are compared, so an alias and a trailing slash make no
// difference, and a missing path on either side means no. The comparison respects folder
// boundaries: "project-two" begins with the text of "project" but is not inside it. A folder
// counts as inside itself.
TEST_F(AgentCommandsReaderTest, IsInside) {
  fs::create_directories(path("project-two"));
  fs::create_symlink(path("project"), path("alias"));
  EXPECT_TRUE(Reader::isInside(project(), project()));
  EXPECT_TRUE(Reader::isInside(project() + "/.claude/commands", project()));
  EXPECT_TRUE(Reader::isInside(path("alias/.claude"), project() + "/"));
  EXPECT_FALSE(Reader::isInside(path("project-two"), project()));
  EXPECT_FALSE(Reader::isInside(path("missing"), project()));
  EXPECT_FALSE(Reader::isInside(project(), path("missing")));
  EXPECT_TRUE(Reader::isInside(project(), "/"));
}

TEST(AgentCommandsReaderHomeTest, HomeIsHomeWhenAbsoluteElseThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  // Copied before the first setenv, because changing the environment may invalidate the pointer
  // that getenv returned.
  const std::string before = saved == nullptr ? "" : saved;
  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(Reader::userHome(), "/somewhere/else");
  ::setenv("HOME", "relative/home", 1);
  EXPECT_EQ(Reader::userHome(), passwdHome());
  ::unsetenv("HOME");
  EXPECT_EQ(Reader::userHome(), passwdHome());
  // Nothing needs restoring if HOME was unset at the start, as the unsetenv above left it that
  // way.
  if (saved != nullptr) ::setenv("HOME", before.c_str(), 1);
}

}  // namespace
}  // namespace tessaranth
