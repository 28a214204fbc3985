/*
 * Pins down how key file text is split into groups and keys, and how a raw value becomes a string,
 * a list, a boolean or a localized text. Nearly all checks parse a short text written in the test
 * and question the resulting object, so no files are touched. Locale handling works in two stages:
 * a locale name is turned into an ordered list of variants, and that list then decides which
 * Name[...] key is used.
 */
#include "platform/key_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessaranth {
namespace {

using Strings = std::vector<std::string>;

TEST(KeyFileTest, ReadsGroupsKeysAndTheFormatsLeniency) {
  // Good lines are mixed with ones that are dropped without ending the parse: a key before any
  // group, a line without "=", an empty key and a header that lacks its closing bracket.
  const auto file = KeyFile::parse(
      "Lost=before any group\n"
      "# comment\n"
      "[Desktop Entry]\r\n"
      "  Name = Files  \n"
      "Exec=first\n"
      "not a key line\n"
      "=no key\n"
      "[Desktop Action new]\n"
      "Exec=other\n"
      "[Broken\n"
      "Orphan=1\n"
      "[Desktop Entry]\n"
      "Exec=second\n"
      "Empty=\n");
  // Groups keep the order of their first appearance.
  EXPECT_EQ(file.groups(), (Strings{"Desktop Entry", "Desktop Action new"}));
  EXPECT_FALSE(file.hasGroup("Broken"));
  // Spaces around "=" go; those at the end of a value stay.
  EXPECT_EQ(file.raw("Desktop Entry", "Name"), "Files  ");
  // A group named twice is one group, and a later key replaces an earlier one.
  EXPECT_EQ(file.raw("Desktop Entry", "Exec"), "second");
  EXPECT_EQ(file.raw("Desktop Action new", "Exec"), "other");
  // A key with nothing after "=" is present and empty, which differs from the nullopt of an absent
  // key.
  EXPECT_EQ(file.raw("Desktop Entry", "Empty"), "");
  EXPECT_EQ(file.raw("Desktop Entry", "Lost"), std::nullopt);
  // Orphan follows the broken header, and the Desktop Entry group that is opened again later does
  // not collect it.
  EXPECT_EQ(file.raw("Desktop Entry", "Orphan"), std::nullopt);
  EXPECT_EQ(file.raw("Desktop Entry", "Missing"), std::nullopt);
  EXPECT_EQ(file.raw("Other", "Exec"), std::nullopt);
}

TEST(KeyFileTest, UndoesStringEscapes) {
  struct Case {
    std::string raw;
    std::string value;
  };
  // Unknown escapes such as \q and a lone backslash at the end pass through unchanged. In \\s the
  // two backslashes are taken as a pair first, which leaves a backslash and a plain s and not a
  // space. Bytes that are not UTF-8 are kept.
  for (const Case& c : std::vector<Case>{
           {R"(a\sb)", "a b"},
           {R"(\n\t\r\\)", "\n\t\r\\"},
           {R"(\q stays)", R"(\q stays)"},
           {R"(trailing\)", R"(trailing\)"},
           {R"(\\s)", R"(\s)"},
           {"bytes \xff\xfe kept", "bytes \xff\xfe kept"},
       }) {
    EXPECT_EQ(KeyFile::unescape(c.raw), c.value) << c.raw;
    // The same value must come out of a parsed file, so splitting the text into lines may not
    // disturb the escapes.
    EXPECT_EQ(KeyFile::parse("[g]\nk=" + c.raw + "\n").string("g", "k"), c.value) << c.raw;
  }
}

TEST(KeyFileTest, SplitsListsAndReadsBooleans) {
  struct Case {
    std::string raw;
    Strings list;
  };
  // A semicolon ends an item and does not merely separate two: "a;;" holds "a" and one empty item,
  // ";" holds one empty item, and an empty value holds none. An escaped semicolon stays inside its
  // item.
  for (const Case& c : std::vector<Case>{
           {"GNOME;KDE;", {"GNOME", "KDE"}},
           {"GNOME;KDE", {"GNOME", "KDE"}},
           {"a\\;b;c\\sd;", {"a;b", "c d"}},
           {"a;;", {"a", ""}},
           {";", {""}},
           {"", {}},
       }) {
    EXPECT_EQ(KeyFile::parse("[g]\nk=" + c.raw + "\n").strings("g", "k"), c.list) << c.raw;
  }
  // The space after false is tolerated, but True and 1 do not count as booleans.
  const auto file = KeyFile::parse("[g]\nyes=true\nno=false \nother=True\nnumber=1\n");
  EXPECT_EQ(file.boolean("g", "yes"), true);
  EXPECT_EQ(file.boolean("g", "no"), false);
  EXPECT_EQ(file.boolean("g", "other"), std::nullopt);
  EXPECT_EQ(file.boolean("g", "number"), std::nullopt);
  EXPECT_EQ(file.boolean("g", "missing"), std::nullopt);
}

TEST(KeyFileTest, LocaleVariantsFollowTheDesktopEntryOrder) {
  struct Case {
    std::string locale;
    Strings variants;
  };
  // The encoding is dropped, and the variants run from the most to the least specific: country
  // with modifier, country, language with modifier, bare language. C, C.UTF-8 and POSIX give no
  // variants, which leaves only the key without a locale.
  for (const Case& c : std::vector<Case>{
           {"sr_YU.UTF-8@Latn", {"sr_YU@Latn", "sr_YU", "sr@Latn", "sr"}},
           {"de_DE.UTF-8", {"de_DE", "de"}},
           {"de_DE", {"de_DE", "de"}},
           {"sr@Latn", {"sr@Latn", "sr"}},
           {"fr", {"fr"}},
           {"C", {}},
           {"POSIX", {}},
           {"C.UTF-8", {}},
           {"", {}},
       }) {
    EXPECT_EQ(KeyFile::localeVariants(c.locale), c.variants) << c.locale;
  }
  // The first argument that is neither null nor empty wins. With none set the result is an empty
  // string, for which localeVariants gives an empty list.
  EXPECT_EQ(KeyFile::messagesLocaleFrom("fr_FR", "de_DE", "it_IT"), "fr_FR");
  EXPECT_EQ(KeyFile::messagesLocaleFrom("", "de_DE", "it_IT"), "de_DE");
  EXPECT_EQ(KeyFile::messagesLocaleFrom(nullptr, nullptr, "it_IT"), "it_IT");
  EXPECT_EQ(KeyFile::messagesLocaleFrom(nullptr, nullptr, nullptr), "");
}

TEST(KeyFileTest, LocalizedValuesFallBackStepByStep) {
  const auto file = KeyFile::parse(
      "[Desktop Entry]\n"
      "Name=Files\n"
      "Name[sr_YU@Latn]=Datoteke YU Latn\n"
      "Name[sr@Latn]=Datoteke Latn\n"
      "Name[de]=Dateien\n"
      "Name[de_CH]=Dateie\\s\n");
  struct Case {
    std::string locale;
    std::string name;
  };
  // sr_BA@Latn has no text for its country, so its third variant, sr@Latn, is used. sr_YU has no
  // modifier, so it may not take the Latn texts and ends at the plain Name. The de_CH text comes
  // back with its \s turned into a space.
  for (const Case& c : std::vector<Case>{
           {"sr_YU.UTF-8@Latn", "Datoteke YU Latn"},
           {"sr_BA@Latn", "Datoteke Latn"},
           {"sr_YU", "Files"},
           {"de_CH.UTF-8", "Dateie "},
           {"de_AT", "Dateien"},
           {"de", "Dateien"},
           {"fr_FR", "Files"},
           {"C", "Files"},
       }) {
    EXPECT_EQ(file.localeString("Desktop Entry", "Name", KeyFile::localeVariants(c.locale)), c.name)
        << c.locale;
  }
}

}  // namespace
}  // namespace tessaranth
