// The program's own variables that the caller of a test exported reach no test: a test program
// drops them as it starts, and the list it drops names every variable the program reads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/program_variables.h"
#include "support/scoped_env.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// Set when this binary runs again as the probe of the caller's variables.
constexpr const char* kProbe = "TESSARANTH_TEST_CALLER_PROBE";

TEST(CallerEnvironment, ProbeSeesNoneOfTheProgramsVariables) {
  if (std::getenv(kProbe) == nullptr) GTEST_SKIP() << "the probe of the test below";
  for (const char* name : kProgramVariables) EXPECT_EQ(std::getenv(name), nullptr) << name;
}

TEST(CallerEnvironment, WhatTheCallerExportedOfTheProgramsVariablesReachesNoTest) {
  std::vector<std::unique_ptr<ScopedEnv>> exported;
  exported.push_back(std::make_unique<ScopedEnv>(kProbe, "1"));
  for (const char* name : kProgramVariables) {
    exported.push_back(std::make_unique<ScopedEnv>(name, "1"));
  }
  auto probe =
      ChildProcess::spawn({std::filesystem::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=CallerEnvironment.ProbeSeesNoneOfTheProgramsVariables"});
  exported.clear();
  ASSERT_TRUE(probe);
  std::string output;
  while (auto line = probe->readLine(60s)) output += *line + "\n";
  const std::optional<int> status = probe->waitForExit(60s);
  ASSERT_TRUE(status) << output;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// A variable the program starts to read is added to the list, so a caller's value of it cannot
// change a test either.
TEST(CallerEnvironment, TheListNamesEveryVariableTheProgramReads) {
  const char* source = std::getenv("TESSARANTH_SOURCE_DIR");
  const std::filesystem::path sources =
      (source ? std::filesystem::path(source)
              : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path()) /
      "Sources";
  ASSERT_TRUE(std::filesystem::is_directory(sources)) << sources;
  // Quoted names of the program's own; an X property's name is no variable.
  const std::string_view opening = "\"TESSARANTH_";
  const std::set<std::string> notVariables = {"TESSARANTH_SELECTION"};
  std::set<std::string> read;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cc" && extension != ".h")) continue;
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    for (auto at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
      const auto end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + 1);
      if (end == std::string::npos || text[end] != '"') continue;
      std::string name = text.substr(at + 1, end - at - 1);
      if (!notVariables.contains(name)) read.insert(std::move(name));
    }
  }
  ASSERT_FALSE(read.empty());
  const std::set<std::string> listed(kProgramVariables.begin(), kProgramVariables.end());
  std::vector<std::string> missing;
  std::ranges::set_difference(read, listed, std::back_inserter(missing));
  EXPECT_EQ(missing, std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaranth::test
