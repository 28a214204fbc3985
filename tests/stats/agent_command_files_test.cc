/*
 * Feeds literal strings to the static text helpers of AgentCommandsReader and compares what comes
 * back, without touching the file system. The tables fix how front matter, quotes, TOML lines,
 * one-line descriptions and names are read. Cases share no state, so a row can be added or moved
 * without affecting the others. Each table loop prints its input when a case fails, which is how a
 * row is found again.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "stats/agent_commands_reader.h"

namespace tessaranth {
namespace {

using Reader = AgentCommandsReader;
using Map = std::map<std::string, std::string>;

// The count is of pieces, not bytes, so a multi-byte piece such as an accented letter stays whole;
// zero times gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The block must open on the first line: a blank line or a heading before it gives an empty map. A
// missing closing line still yields the keys read so far, and a repeated key keeps its last value.
// Indented lines join the key above with one blank, while an unindented line without a colon ends
// that key, so "lost" is dropped. Quotes come off before continuation lines are joined, which is
// why "Quoted" followed by tail" becomes Quoted tail".
TEST(AgentCommandFilesTest, FrontMatter) {
  const struct {
    std::string text;
    Map expected;
  } cases[] = {
      {"---\nname: pdf\ndescription: >\n  Read and fill\n  PDF forms\n---\nBody",
       {{"name", "pdf"}, {"description", "Read and fill PDF forms"}}},
      {"---\ndescription: |-\n\tline one\n\tline two\n---\n",
       {{"description", "line one line two"}}},
      {"---\ndescription: \"Deploy this site\"\n---\n", {{"description", "Deploy this site"}}},
      {"---\ndescription: 'Deploy this site'\n---\n", {{"description", "Deploy this site"}}},
      {"---\ndescription: \"\n---\n", {{"description", "\""}}},
      {"---\ndescription: \"Deploy'\n---\n", {{"description", "\"Deploy'"}}},
      {"---\ndescription: \"\"\"\n---\n", {{"description", "\""}}},
      {"---\nurl: see: http://x\n---\n", {{"url", "see: http://x"}}},
      {"---\nname: a\nname: b\n", {{"name", "b"}}},
      {"  ---\t\nname: hidden\n  ---  \nname: after\n", {{"name", "hidden"}}},
      {"\n---\nname: x\n---\n", {}},
      {"# ---\nname: x\n", {}},
      {"---\nname: x\n  more\nplain line\n  lost\n---", {{"name", "x more"}}},
      {"---\nnested:\n  inner: 1\n  other: 2\n---", {{"nested", "inner: 1 other: 2"}}},
      {"---\ndescription: \"Quoted\"\n  tail\"\n---", {{"description", "Quoted tail\""}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Reader::frontMatter(c.text), c.expected) << c.text;
}

// One matching outer pair is removed and nothing more: doubled quotes lose one layer, a lone quote
// is not a pair, and backslash escapes stay undecoded. A closing quote that carries a combining
// mark is a different character, so that text is left as it is.
TEST(AgentCommandFilesTest, Unquote) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"a\"", "a"},
      {"'a'", "a"},
      {"\"\"", ""},
      {"\"", "\""},
      {"'a\"", "'a\""},
      {"\"\"a\"\"", "\"a\""},
      {"a", "a"},
      {"\"a\\\"\"", "a\\\""},
      {"\"a\"\xCC\x81", "\"a\"\xCC\x81"},  // the last quote carries a mark
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Reader::unquote(in), out) << in;
}

// The lookup goes line by line and does not follow TOML structure. The first line with exactly
// this key wins, even inside a table, and a trailing comment keeps the quotes on because they no
// longer enclose the whole value. Leading equals signs are skipped, so "==description==x" splits
// into the key and "=x".
TEST(AgentCommandFilesTest, TomlString) {
  const std::string gemini =
      "description = \"Write a commit message\"\nprompt = \"\"\"\n...\n\"\"\"\n";
  const struct {
    std::string text;
    std::string key;
    std::optional<std::string> expected;
  } cases[] = {
      {gemini, "description", "Write a commit message"},
      {gemini, "model", std::nullopt},
      {"prompt = 'a = b'", "prompt", "a = b"},
      {"==description==x", "description", "=x"},
      {"description =", "description", std::nullopt},
      {"description = \"one\" # note\ndescription = \"two\"", "description", "\"one\" # note"},
      {"[table]\n  description = 'in a table'", "description", "in a table"},
      {"descriptions = \"x\"\ndescription=y", "description", "y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Reader::tomlString(c.text, c.key), c.expected) << c.text;
  }
}

// A non-empty front matter description wins; otherwise the first useful body line is taken,
// without its heading marks and outer blanks. Blank lines and a further "---" in the body are
// passed over. A block that is never closed has no body, so it gives an empty text.
TEST(AgentCommandFilesTest, Describe) {
  const std::pair<std::string, std::string> cases[] = {
      {"---\ndescription: Make a new component\nargument-hint: [name]\n---\nBuild $ARGUMENTS",
       "Make a new component"},
      {"\n# Fix the failing test\nRun the tests and fix what fails.", "Fix the failing test"},
      {"---\nname: hidden\n---", ""},
      {"---\nname: x\n---\n\n---\n  ## Heading  \nmore", "Heading"},
      {"---\ndescription:\n---\nFrom the body", "From the body"},
      {"---\nnever closed\n", ""},
      {"Deploy (mine)", "Deploy (mine)"},
      {"###", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Reader::describe(in), out) << in;
}

// Compares both line endings with each other instead of with literals; the expected values
// themselves are held by the tables above.
TEST(AgentCommandFilesTest, CrLfReadsLikeLf) {
  const std::string texts[] = {
      "---\nname: pdf\ndescription: >\n  Read and fill\n  PDF forms\n---\nBody",
      "\n# Fix the failing test\nRun the tests.",
      "description = \"Write a commit message\"\nprompt = \"x\"\n",
      "---\nname: hidden\n---\n\n   \nFirst line\n",
  };
  for (const auto& lf : texts) {
    std::string crlf;
    // Both branches build a std::string so that the conditional has one type.
    for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(Reader::frontMatter(crlf), Reader::frontMatter(lf)) << lf;
    EXPECT_EQ(Reader::describe(crlf), Reader::describe(lf)) << lf;
    EXPECT_EQ(Reader::tomlString(crlf, "description"), Reader::tomlString(lf, "description"));
  }
}

// The limit is 160 characters as a reader sees them, not bytes or scalars. With 158 letters, an
// accented e, the family and "b" there are 161, so the first 159 stay and the ellipsis makes 160.
// Runs of line breaks become one blank, but blanks inside a line are kept, and an invalid byte
// turns into U+FFFD.
TEST(AgentCommandFilesTest, OneLine) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string acute = "e\xCC\x81";  // one character, two scalars
  const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
  const std::pair<std::string, std::string> cases[] = {
      {"first\n\nthird", "first third"},
      {"a\r\nb\rc\vd\fe\xC2\x85"
       "f\xE2\x80\xA8g\xE2\x80\xA9h",
       "a b c d e f g h"},
      {"  inner  blanks\t", "inner  blanks"},
      {"\xE3\x80\x80wide\xC2\xA0", "wide"},  // ideographic and no-break spaces are blanks
      {repeat("a", 160), repeat("a", 160)},
      {repeat("a", 161), repeat("a", 159) + ellipsis},
      {repeat("a", 159) + acute, repeat("a", 159) + acute},
      {repeat("a", 158) + acute + family + "b", repeat("a", 158) + acute + ellipsis},
      {repeat("a", 158) + family + "bc", repeat("a", 158) + family + ellipsis},
      {repeat(acute, 200), repeat(acute, 159) + ellipsis},
      {"\xFF"
       "bad",
       "\xEF\xBF\xBD"
       "bad"},
      {"\n\r\n", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Reader::oneLine(in), out) << in;
}

// Letters and numbers of other scripts are accepted as well as ASCII, with a few punctuation
// marks, up to 64 characters. Blanks, slashes, quotes, an empty string and invalid UTF-8 are
// refused.
TEST(AgentCommandFilesTest, IsName) {
  const std::pair<std::string, bool> cases[] = {
      {"frontend", true},
      {"pdf", true},
      {"component", true},
      {"v2-fix_all.now:x", true},
      {repeat("a", 64), true},
      {repeat("a", 65), false},
      {repeat("e\xCC\x81", 64), true},  // characters, not scalars or bytes, are counted
      {"", false},
      {"two words", false},
      {"a/b", false},
      {"\"quoted\"", false},
      {"a$", false},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},  // Cyrillic
      {"\xE6\x97\xA5\xE6\x9C\xAC", true},                          // Han
      {"\xD9\xA3\xC2\xBD", true},                                  // Arabic-Indic three, one half
      {"a\xC2\xA0"
       "b",
       false},  // a no-break space
      {"\xFF", false},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Reader::isName(in), out) << in;
}

}  // namespace
}  // namespace tessaranth
