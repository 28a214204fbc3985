/*
 * Checks how changelog entries are read from JSON. A table of cases feeds ChangelogEntry::from,
 * which needs a text version and a whole-number build and otherwise gives nothing; the remaining
 * fields are optional. ChangelogEntry::list is then checked to apply this to an array, skipping
 * elements that give no entry.
 */
#include "host/changelog_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaranth {
namespace {

struct EntryCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  const char* json;
  std::optional<ChangelogEntry> expected;
};

class ChangelogEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ChangelogEntryTest, ReadsOneEntry) {
  const auto& c = GetParam();
  EXPECT_EQ(ChangelogEntry::from(JsonValue::parse(c.json)), c.expected);
}

// The other fields keep their defaults, so comparing with this also proves that absent keys set
// nothing.
ChangelogEntry minimal(std::string version, std::int64_t build) {
  ChangelogEntry entry;
  entry.version = std::move(version);
  entry.build = build;
  return entry;
}

ChangelogEntry full() {
  ChangelogEntry entry = minimal("1.2", 42);
  entry.date = "2026-12-01";
  entry.title = "Files";
  entry.notice = {"n"};
  // The JSON key for this list is "new", not "added".
  entry.added = {"a", "b"};
  entry.improved = {"i"};
  entry.fixed = {"f"};
  return entry;
}

// buildTooLarge is one above the largest 64-bit signed integer, 9223372036854775807; it must be
// refused, not wrapped or rounded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangelogEntryTest,
    ::testing::Values(
        EntryCase{"full",
                  R"({"version":"1.2","build":42,"date":"2026-12-01","title":"Files",)"
                  R"("notice":["n"],"new":["a","b"],"improved":["i"],"fixed":["f"]})",
                  full()},
        EntryCase{"minimal", R"({"version":"1.0","build":1})", minimal("1.0", 1)},
        EntryCase{"negativeBuild", R"({"version":"0","build":-3})", minimal("0", -3)},
        EntryCase{"noVersion", R"({"build":1})", std::nullopt},
        EntryCase{"versionNotText", R"({"version":1,"build":1})", std::nullopt},
        EntryCase{"buildAsText", R"({"version":"1","build":"1"})", std::nullopt},
        EntryCase{"buildFraction", R"({"version":"1","build":1.5})", std::nullopt},
        EntryCase{"buildTooLarge", R"({"version":"1","build":9223372036854775808})", std::nullopt},
        EntryCase{"wrongTypesDefault",
                  R"({"version":"1","build":2,"date":3,"new":"x","fixed":["ok",4]})",
                  [] {
                    // A wrong type in an optional field does not refuse the entry: the numeric
                    // date and the text under "new" leave defaults, and "fixed" loses only its 4.
                    auto e = minimal("1", 2);
                    e.fixed = {"ok"};
                    return std::optional<ChangelogEntry>(e);
                  }()},
        EntryCase{"notAnObject", R"([1])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangelogEntryList, KeepsOrderAndDropsWhatGivesNothing) {
  const auto list = ChangelogEntry::list(
      JsonValue::parse(R"([{"version":"2","build":2},{"build":9},"x",{"version":"1","build":1}])"));
  // Stops the test here if the size is wrong, since the indexing below would run past the end.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], minimal("2", 2));
  EXPECT_EQ(list[1], minimal("1", 1));
  EXPECT_TRUE(ChangelogEntry::list(JsonValue::parse(R"({"version":"1","build":1})")).empty());
}

}  // namespace
}  // namespace tessaranth
