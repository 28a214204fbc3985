/*
 * Checks how an aspect ratio and a base size are merged into the words of a window's size hints,
 * and how they are taken out again. Each table row goes through `AspectHint::applied`, and one
 * loop compares the flags, the aspect words and the base, and makes sure that the words Qt wrote
 * survive.
 */
#include "platform/aspect_hint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaranth {
namespace {

TEST(AspectHintTest, TheLockJoinsTheHintsQtWrote) {
  constexpr std::uint32_t kPMinSize = 1u << 4;
  constexpr std::uint32_t kLock = AspectHint::kPAspect | AspectHint::kPBaseSize;
  // Qt's hints: a minimum size of 480 x 320 and a gravity.
  std::vector<std::uint32_t> qt(18, 0);
  // Word 0 holds the flags: bit 4 announces the minimum in words 5 and 6, bit 9 the gravity in
  // word 17.
  qt[0] = kPMinSize | (1u << 9);
  qt[5] = 480;
  qt[6] = 320;
  qt[17] = 1;
  struct Row {
    const char* what;
    std::vector<std::uint32_t> words;
    std::optional<AspectHint::Ratio> ratio;
    AspectHint::Base base;
    std::uint32_t flags;
    std::uint32_t w, h, baseWidth, baseHeight;
  };
  // For the oversized ratio, 6e9 is brought down to 2147483647 and the other side shrinks with it:
  // half of that is 1073741823.5, cut to 1073741823. The "unlocked" row starts from words that
  // already carry a lock, so it shows flags, ratio and base being cleared.
  const Row rows[] = {
      {"locked over Qt's hints, a bar row above",
       qt,
       AspectHint::Ratio{1920, 1080},
       {0, 38},
       kPMinSize | (1u << 9) | kLock,
       1920,
       1080,
       0,
       38},
      {"a frame all round",
       qt,
       AspectHint::Ratio{1080, 2400},
       {36, 52},
       kPMinSize | (1u << 9) | kLock,
       1080,
       2400,
       36,
       52},
      {"no hints yet", {}, AspectHint::Ratio{1280, 800}, {}, kLock, 1280, 800, 0, 0},
      {"a side too large for the property",
       {},
       AspectHint::Ratio{6e9, 3e9},
       {},
       kLock,
       2147483647,
       1073741823,
       0,
       0},
      {"a base below 0 counts as none", {}, AspectHint::Ratio{4, 3}, {-5, -1}, kLock, 4, 3, 0, 0},
      {"unlocked",
       AspectHint::applied(qt, AspectHint::Ratio{4, 3}, {10, 38}),
       std::nullopt,
       {10, 38},
       kPMinSize | (1u << 9),
       0,
       0,
       0,
       0},
      {"a ratio of 0 unlocks",
       qt,
       AspectHint::Ratio{0, 1080},
       {0, 38},
       kPMinSize | (1u << 9),
       0,
       0,
       0,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<std::uint32_t> words = AspectHint::applied(row.words, row.ratio, row.base);
    // Fatal, because the lines below index into the result; an empty input has to grow to full
    // length too.
    ASSERT_EQ(words.size(), AspectHint::kWords);
    EXPECT_EQ(words[0], row.flags);
    // Minimum and maximum get the same ratio, which pins the window to it instead of allowing a
    // range.
    EXPECT_EQ(words[AspectHint::kMinAspect], row.w);
    EXPECT_EQ(words[AspectHint::kMinAspect + 1], row.h);
    EXPECT_EQ(words[AspectHint::kMaxAspect], row.w);
    EXPECT_EQ(words[AspectHint::kMaxAspect + 1], row.h);
    EXPECT_EQ(words[AspectHint::kBase], row.baseWidth);
    EXPECT_EQ(words[AspectHint::kBase + 1], row.baseHeight);
    if (!row.words.empty()) {
      EXPECT_EQ(words[5], 480u) << "Qt's minimum stays";
      EXPECT_EQ(words[17], 1u);
    }
  }
}

}  // namespace
}  // namespace tessaranth
