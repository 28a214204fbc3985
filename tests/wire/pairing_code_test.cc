#include "wire/pairing_code.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaranth::test {
namespace {

TEST(PairingCode, Normalize) {
  struct Case {
    const char* typed;
    const char* canonical;
  };
  const std::vector<Case> cases = {
      {"7K3M-Q9XZ", "7K3MQ9XZ"},
      {"7k3m-q9xz", "7K3MQ9XZ"},
      {"  7k3m q9xz\n", "7K3MQ9XZ"},
      {"", ""},
      // Look-alike letters typed anywhere.
      {"OIL0U1", "0110V1"},
      {"oilu", "011V"},
      // Accented letters, other scripts and symbols are dropped, not folded.
      {"AB\xC3\xA9"
       "CD",
       "ABCD"},  // é
      {"AB\xC3\x89"
       "CD",
       "ABCD"},                  // É
      {"\xC3\x96\xC3\xB6", ""},  // Ö ö
      {"A\xE2\x80\x94"
       "B.C_D",
       "ABCD"},                          // em dash, punctuation
      {"\xD0\x90\xD0\x92", ""},          // Cyrillic А В look like A B but are not
      {"\xEF\xBC\x91\xEF\xBC\xA1", ""},  // fullwidth １Ａ
      // A letter with a combining mark is one character and is dropped whole.
      {"O\xCC\x88"
       "A",
       "A"},  // O + combining diaeresis
      {"u\xCC\x81"
       "B",
       "B"},  // u + combining acute
      // Full upper-casing can yield several symbols or an alphabet letter.
      {"\xC3\x9F", "SS"},      // ß
      {"\xEF\xAC\x81", "F1"},  // ﬁ ligature → FI
      {"\xC4\xB1", "1"},       // dotless ı → I
      {"\xE2\x84\xAA", "K"},   // Kelvin sign, canonically K
      // Invalid UTF-8 is dropped.
      {"AB\xFF\xC3"
       "CD",
       "ABCD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PairingCode::normalize(c.typed), c.canonical) << '"' << c.typed << '"';
  }
}

TEST(PairingCode, GeneratedCodesAreCanonical) {
  for (int i = 0; i < 200; ++i) {
    const std::string code = PairingCode::generate();
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(PairingCode::normalize(code), code);
  }
}

}  // namespace
}  // namespace tessaranth::test
