#include "ui/relative_phrase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;

// 2026-03-15 12:00:00 UTC, a Sunday.
const WallTime kNow{std::chrono::seconds(1'773'576'000)};

TEST(RelativePhraseTest, TheLargestUnitThatIsNotZeroInShortWords) {
  struct Case {
    Duration ago;
    const char* phrase;
  };
  const std::vector<Case> cases = {
      {30s, "30 sec. ago"},
      {5min, "5 min. ago"},
      {3h, "3 hr. ago"},
      // Yesterday, numerically, as the formatter's numeric style says it.
      {24h, "1 day ago"},
      {10 * 24h, "1 wk. ago"},
      {59s, "59 sec. ago"},
      {61min, "1 hr. ago"},
      {40 * 24h, "1 mo. ago"},
      {400 * 24h, "1 yr. ago"},
      {0s, "0 sec. ago"},
      {-5min, "in 5 min."},
  };
  for (const auto& c : cases) {
    const auto then = kNow - std::chrono::duration_cast<WallTime::duration>(c.ago);
    EXPECT_EQ(relativePhrase(then, kNow, "en_US", "UTC").toStdString(), c.phrase) << c.ago.count();
  }
}

TEST(RelativePhraseTest, SpeaksTheLocalesLanguage) {
  EXPECT_EQ(relativePhrase(kNow - 3h, kNow, "de_DE", "UTC").toStdString(), "vor 3 Std.");
  // The user's own locale and zone give some phrase for the same moment.
  EXPECT_FALSE(relativePhrase(kNow - 3h, kNow).isEmpty());
}

}  // namespace
}  // namespace tessaranth::ui
