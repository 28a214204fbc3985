#include "wire/printable.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

constexpr std::string_view kR = "\xEF\xBF\xBD";  // U+FFFD

std::string r(int count = 1) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kR;
  return out;
}

TEST(Printable, ReplacesWhatCouldBreakOrForgeALine) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Anna's phone", "Anna's phone"},
      {"", ""},
      {"bye\nsession 1.2.3.4: paired", "bye" + r() + "session 1.2.3.4: paired"},
      {"a\r\tb", "a" + r(2) + "b"},
      {std::string("nul\0x", 5), "nul" + r() + "x"},
      {"esc\x1b[31mred", "esc" + r() + "[31mred"},
      {"del\x7f", "del" + r()},
      // C1 controls as whole code points (U+0085 next line, U+009B CSI).
      {"a\xC2\x85z", "a" + r() + "z"},
      {"\xC2\x9B"
       "1m",
       r() + "1m"},
      // Printable non-ASCII stays.
      {"\xC2\xA0\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80",
       "\xC2\xA0\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80"},
      // Invalid UTF-8: stray continuation, truncated sequence, overlong, surrogate, > U+10FFFF.
      {"x\x80y", "x" + r() + "y"},
      {"\xE6\xBC", r(2)},
      {"\xC0\x8A", r(2)},
      {"\xED\xA0\x80", r(3)},
      {"\xF4\x90\x80\x80", r(4)},
      {"\xFF", r()},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tessaranth
