// The groups' fixture folders: a temporary folder that cannot hold one fails the cases that need
// it and says so in one line naming the folder and the error.
#include "selftest/fixture_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "selftest/agent_context_self_test.h"
#include "selftest/apps_self_test.h"
#include "selftest/viewer_self_test.h"
#include "support/recorded_checks.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace tessaranth::test {
namespace {

TEST(FixtureFolderTest, AFolderIsMadeUnderTheTemporaryFolderAndGoesWithEverythingInIt) {
  TempFolder temporary("fixture-tmp");
  const ScopedEnv tmpdir("TMPDIR", temporary.path().string());
  std::vector<std::string> lines;
  std::filesystem::path path;
  {
    const FixtureFolder folder("pre-", [&](std::string_view line) { lines.emplace_back(line); });
    path = folder.path();
    EXPECT_EQ(path.parent_path(), temporary.path());
    EXPECT_TRUE(
        std::regex_match(path.filename().string(),
                         std::regex("pre-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                    "[0-9A-F]{12}")))
        << path;
    std::filesystem::create_directories(path / "inside/deeper");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(lines.empty());
}

TEST(FixtureFolderTest, AFolderThatCannotBeMadeIsNamedWithTheError) {
  TempFolder temporary("fixture-tmp");
  temporary.write("a-file", "not a folder");
  struct Case {
    std::string what;
    std::filesystem::path tmpdir;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"TMPDIR a file", temporary / "a-file", "Not a directory"},
      {"TMPDIR missing", temporary / "missing", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnv tmpdir("TMPDIR", c.tmpdir.string());
    std::vector<std::string> lines;
    EXPECT_THROW(FixtureFolder("pre-", [&](std::string_view line) { lines.emplace_back(line); }),
                 std::filesystem::filesystem_error);
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix =
        "selftest: cannot make the fixture folder " + c.tmpdir.string() + "/pre-";
    EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": " + c.error)) << lines[0];
  }
}

// Each group that makes a folder, run with TMPDIR naming a file: its cases on the folder fail and
// exactly one line names its folder.
TEST(FixtureFolderTest, EveryGroupWithAFolderSaysWhyItsCasesFailed) {
  TempFolder temporary("fixture-tmp");
  temporary.write("a-file", "not a folder");
  const ScopedEnv tmpdir("TMPDIR", (temporary / "a-file").string());
  struct Group {
    std::string prefix;
    std::function<void(const Check&, const FolderReport&)> run;
  };
  const std::vector<Group> groups = {
      {"ts-apps-selftest-",
       [](const Check& check, const FolderReport& report) {
         AppsSelfTest::scan(check, {}, report);
       }},
      {"vembarlow-selftest-",
       [](const Check& check, const FolderReport& report) {
         ViewerSelfTest::handshake(check, ViewerSelfTest::testHost(), report);
       }},
      {"agent-commands-",
       [](const Check& check, const FolderReport& report) {
         AgentContextSelfTest::commands(check, AgentContextSelfTest::commandsReader(), report);
       }},
  };
  for (const Group& group : groups) {
    SCOPED_TRACE(group.prefix);
    RecordedChecks recorded;
    std::vector<std::string> lines;
    group.run(recorded.check(), [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(recorded.failed().empty());
    ASSERT_EQ(lines.size(), 1u);
    const std::string folder = (temporary / "a-file").string() + "/" + group.prefix;
    EXPECT_TRUE(lines[0].starts_with("selftest: cannot make the fixture folder " + folder))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": Not a directory")) << lines[0];
  }
  // Nothing is written outside a folder of the group's own (as root, a made-up path would be
  // made).
  EXPECT_FALSE(std::filesystem::exists("/nonexistent"));
}

}  // namespace
}  // namespace tessaranth::test
