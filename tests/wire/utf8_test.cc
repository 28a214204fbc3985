#include "wire/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaranth {
namespace {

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

}  // namespace
}  // namespace tessaranth
