#include "wire/printable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "wire/peer_text.h"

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
      // Line and paragraph separators, direction marks, embeddings, overrides and isolates.
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a" + r() + "b" + r() + "c"},
      {"\xE2\x80\x8E\xE2\x80\x8F", r(2)},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", r(5)},
      {"evil\xE2\x80\xAEtxt.exe", "evil" + r() + "txt.exe"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", r(4)},
      // The Arabic letter mark U+061C, between U+061B and U+061D, which stay.
      {"a\xD8\x9C"
       "b",
       "a" + r() + "b"},
      {"\xD8\x9B\xD8\x9D", "\xD8\x9B\xD8\x9D"},
      // Their neighbours are ordinary text: zero-width joiner, U+202F, U+2065, U+206A.
      {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
}

// A log line and a kept peer text hold back the same bidirectional formatting characters: what
// the receiving side removes from a peer's text, printable() replaces, and nothing else of the
// characters it keeps.
TEST(Printable, HoldsBackTheDirectionCharactersThatPeerTextRemoves) {
  for (char32_t c = 0xA0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c == 0x2028 || c == 0x2029) continue;  // line breaks: replaced in log lines only
    if (c == 0xFFFD) continue;                 // the replacement itself
    std::string text;
    if (c < 0x800) {
      text = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      text = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    }
    const bool removed = peerText(text, kMaxPeerName).empty();
    const bool replaced = printable(text) == r();
    ASSERT_EQ(removed, replaced) << std::hex << "U+" << static_cast<std::uint32_t>(c);
  }
}

TEST(Printable, BoundsTheTextBetweenCharacters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef" + ellipsis},
      {"", 0, ""},
      {"a", 0, ellipsis},
      // A character that does not fit whole is left out whole.
      {"ab\xE6\xBC\xA2", 4, "ab" + ellipsis},
      {"ab\xE6\xBC\xA2", 5, "ab\xE6\xBC\xA2"},
      // The bound counts what is written: each replaced byte takes three.
      {"\n\n\n", 6, r(2) + ellipsis},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in, c.max), c.out) << c.in;

  // Four million line feeds give one short line, not twelve megabytes.
  const std::string flood(4'000'000, '\n');
  const std::string line = printable(flood);
  EXPECT_LE(line.size(), kPrintableMax + ellipsis.size());
  EXPECT_TRUE(line.ends_with(ellipsis));
}

}  // namespace
}  // namespace tessaranth
