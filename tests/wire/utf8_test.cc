/*
 * Checks UTF-8 reading with two tables: one for lenientText, which puts U+FFFD in place of
 * malformed bytes, and one for isValid, which only judges. The second test also ties them
 * together: text is valid exactly when lenientText returns it unchanged.
 */
#include "wire/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaranth {
namespace {

// U+FFFD is EF BF BD. E2 82 could still begin a character, so the pair becomes one replacement. C0
// begins none and ED cannot be followed by A0, so there each byte is replaced alone and ED A0 80
// gives three.
TEST(Utf8Test, LenientTextReplacesEachMaximalSubpart) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // a cut three-byte character: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC3\xA9t\xC3\xA9 \xFF\xF0\x9F\x98\x80 ok \xF0\x9F\x98",
       "\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD\xF0\x9F\x98\x80 ok \xEF\xBF\xBD"},  // runs around the faults
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::lenientText(c.in), c.out);
    EXPECT_EQ(utf8::lenientText(bytesOf(c.in)), c.out);
  }
}

// The "highest" cases sit one step below what their length may hold: E0 9F BF would decode to
// U+07FF, which fits two bytes, and F0 8F BF BF to U+FFFF, which fits three. F4 90 80 80 would be
// U+110000, one past the last code point.
TEST(Utf8Test, IsValidOnlyForWellFormedTextThroughout) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ASCII with a NUL", std::string("a\0b", 3), true},
      {"two bytes", "caf\xC3\xA9", true},
      {"three bytes", "\xE6\xBC\xA2\xE5\xAD\x97", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"the edges: U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF",
       "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
       "\xF4\x8F\xBF\xBF",
       true},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong two bytes, highest", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"overlong three bytes, highest", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false},
      {"overlong four bytes, highest", "\xF0\x8F\xBF\xBF", false},
      {"a high surrogate", "\xED\xA0\x80", false},
      {"a low surrogate", "\xED\xBF\xBF", false},
      {"a surrogate pair as CESU-8", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lead byte above F4", "\xF5\x80\x80\x80", false},
      {"FE and FF", "\xFE\xFF", false},
      {"a lone continuation byte",
       "a\x80"
       "b",
       false},
      {"a cut two-byte character at the end", "caf\xC3", false},
      {"a cut three-byte character at the end", "\xE2\x82", false},
      {"a cut four-byte character at the end", "ok \xF0\x9F\x98", false},
      {"a cut character before more text", "\xE2\x82x", false},
      {"one bad byte after valid multi-byte text", "\xC3\xA9t\xC3\xA9 \xFF", false},
      {"a PNG's signature", "\x89PNG\r\n\x1A\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::isValid(c.text), c.valid) << c.name;
    // The same verdict as the replacing reader, which leaves well-formed text alone.
    EXPECT_EQ(utf8::lenientText(c.text) == c.text, c.valid) << c.name;
  }
}

}  // namespace
}  // namespace tessaranth
