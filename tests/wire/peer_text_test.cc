#include "wire/peer_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaranth {
namespace {

// Cut before the character that would cross the limit, never inside it.
TEST(BoundedTextTest, CutsOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const std::string euro = "\xE2\x82\xAC";
  const Case cases[] = {
      {"Pixel", 128, "Pixel"},   {std::string(200, 'a'), 128, std::string(128, 'a')},
      {"ab" + euro, 4, "ab"},    {"ab" + euro, 5, "ab" + euro},
      {"a\xFF\xFE", 2, "a\xFF"},  // ill-formed bytes count one each
  };
  for (const Case& c : cases) EXPECT_EQ(boundedText(c.text, c.limit), c.kept) << c.text;
}

// A peer's name loses the controls that would reorder a sentence around it, and is bounded.
TEST(PeerTextTest, RemovesDirectionControlsAndBounds) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    std::string kept;
  };
  const std::string rlo = "\u202E";
  const Case cases[] = {
      {"overrides", rlo + rlo + rlo + "Evil", 128, "Evil"},
      {"every control",
       "a\u200Eb\u200Fc\u061Cd\u202Ae\u202Bf\u202Cg\u202Dh\u202Ei\u2066j\u2067k\u2068l\u2069m", 128,
       "abcdefghijklm"},
      {"right-to-left letters stay", "\u05E9\u05DC\u05D5\u05DD 2", 128,
       "\u05E9\u05DC\u05D5\u05DD 2"},
      {"other invisible characters stay", "a\u200Db", 128, "a\u200Db"},
      {"a megabyte", std::string(1 << 20, 'W'), 128, std::string(128, 'W')},
      {"controls before the limit do not count", rlo + std::string(200, 'x'), 128,
       std::string(128, 'x')},
      {"cut on a character", std::string(127, 'x') + "\u00E9", 128, std::string(127, 'x')},
      {"ill-formed bytes pass", "a\xC3", 128, "a\xC3"},
  };
  for (const Case& c : cases) EXPECT_EQ(peerText(c.text, c.limit), c.kept) << c.what;
}

}  // namespace
}  // namespace tessaranth
