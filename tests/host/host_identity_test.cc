/*
 * Checks how the host's name, version and build number are derived from raw text, and how a pretty
 * host name is read out of machine-info contents. Most tests are tables run through one pure
 * function, so a new rule needs just a new row, and a failure prints the row's label or input. The
 * last test goes through a real file, and one check reads the values of the running build.
 */
#include "host/host_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "platform/machine_info.h"

namespace tessaranth {
namespace {

// A null variable means absent and lets the next source speak, while an empty one is taken as the
// name; an empty pretty or kernel name counts as absent. In "Caf\xE9\nx" the stray byte and the
// line break each become EF BF BD, so two replacements stand before the x. The escape literal is
// split because "\x1b" followed directly by b would be read as one longer hex number.
TEST(HostIdentity, NameSourcesInOrder) {
  struct Case {
    const char* label;
    const char* variable;
    std::optional<std::string> pretty;
    std::optional<std::string> kernel;
    std::string expected;
  } cases[] = {
      {"variable wins", "Desk", "Pretty", "kernel", "Desk"},
      {"empty variable is used as it is", "", "Pretty", "kernel", ""},
      {"pretty name", nullptr, "Anna's Laptop", "kernel", "Anna's Laptop"},
      {"empty pretty name falls through", nullptr, "", "kernel", "kernel"},
      {"kernel name", nullptr, std::nullopt, "kernel", "kernel"},
      {"nothing at all", nullptr, std::nullopt, std::nullopt, "computer"},
      {"empty kernel name", nullptr, std::nullopt, "", "computer"},
      // Bytes that are not UTF-8 (Latin-1 "Café") and line breaks are cleaned from each source.
      {"Latin-1 variable", "Caf\xE9", "Pretty", "kernel", "Caf\xEF\xBF\xBD"},
      {"Latin-1 pretty name", nullptr, "Caf\xE9\nx", "kernel", "Caf\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"kernel name with a control", nullptr, std::nullopt,
       "a\x1b"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"UTF-8 stays", "Caf\xC3\xA9", std::nullopt, std::nullopt, "Caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostIdentity::hostNameFrom({c.variable, c.pretty, c.kernel}), c.expected) << c.label;
  }
}

// The whole text must be a number: "12a" and " 12" give 1, not 12. Zero and negatives are kept, so
// 1 is a fallback and not a minimum. One past the int64 maximum also gives 1 rather than being
// clamped.
TEST(HostIdentity, BuildIsADecimalIntegerOrOne) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t expected;
  } cases[] = {
      {std::nullopt, 1},
      {"", 1},
      {"42", 42},
      {"0", 0},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"12a", 1},
      {"a12", 1},
      {" 12", 1},
      {"12 ", 1},
      {"+", 1},
      {"-", 1},
      {"+-5", 1},
      {"1.5", 1},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 1},
      {"99999999999999999999999", 1},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> view;
    // The view borrows the string in the table, which outlives the call; an absent text stays
    // distinct from an empty one.
    if (c.text) view = *c.text;
    EXPECT_EQ(HostIdentity::buildFrom(view), c.expected) << c.text.value_or("(absent)");
  }
}

TEST(HostIdentity, VersionFallsBackWhenEmpty) {
  EXPECT_EQ(HostIdentity::versionFrom(""), "1.0");
  EXPECT_EQ(HostIdentity::versionFrom("2.3.1"), "2.3.1");
  // The build's own values parse: a version and a whole build number.
  const HostIdentity current = HostIdentity::current();
  EXPECT_FALSE(current.version.empty());
  // Narrower than the parser, which accepts "-3": this is about the build's own number.
  EXPECT_GE(current.build, 0);
}

// The last assignment wins, and an empty value yields nullopt, not an empty string. A missing
// closing quote is tolerated, and a lone backslash at the end is kept.
TEST(MachineInfo, PrettyHostName) {
  struct Case {
    std::string contents;
    std::optional<std::string> expected;
  } cases[] = {
      {"PRETTY_HOSTNAME=Desk\n", "Desk"},
      {"PRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop"},
      {"PRETTY_HOSTNAME='Say \"hi\"'\n", "Say \"hi\""},
      {"PRETTY_HOSTNAME=\"a \\\"quoted\\\" \\\\ name\"", "a \"quoted\" \\ name"},
      {"# PRETTY_HOSTNAME=Commented\nICON_NAME=computer\n", std::nullopt},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second"},
      {"  PRETTY_HOSTNAME = Spaced  \r\n", "Spaced"},
      {"PRETTY_HOSTNAMES=Other\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"unterminated", "unterminated"},
      {"PRETTY_HOSTNAME='unterminated", "unterminated"},
      {"PRETTY_HOSTNAME=ends in a backslash\\", "ends in a backslash\\"},
      {"", std::nullopt},
      {"no equals sign\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prettyHostNameIn(c.contents), c.expected) << c.contents;
  }
}

TEST(MachineInfo, PrettyHostNameOfAFile) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tessaranth-machine-info-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the text is on file before it is
  // read.
  std::ofstream(folder / "machine-info") << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Studio\"\n";
  EXPECT_EQ(prettyHostName(folder / "machine-info"), "Studio");
  EXPECT_EQ(prettyHostName(folder / "missing"), std::nullopt);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tessaranth
