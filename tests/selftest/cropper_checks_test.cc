// The region group's cropper cases on the product's cropper and on broken ones, with its timing
// line and verdict.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "selftest/region_self_test.h"
#include "support/recorded_checks.h"

namespace tessaranth::test {
namespace {

using namespace RegionSelfTest;

// Runs the region group's cropper cases once, inside the constructor, and keeps what they
// reported, so a test only has to compare the three lists afterwards. With no argument the parts
// are the default ones; a broken cropper comes in through withCropper.
struct CropperRun {
  RecordedChecks recorded;
  std::vector<std::string> printed;
  std::vector<std::pair<std::string, std::string>> skipped;

  explicit CropperRun(const Parts& parts = {}) {
    ReportLines lines{[this](std::string_view line) { printed.emplace_back(line); },
                      [this](std::string_view label, std::string_view reason) {
                        // Label and reason arrive as views, so they are copied into owned strings
                        // here; emplace_back is needed because a string is not built implicitly
                        // from a string_view.
                        skipped.emplace_back(label, reason);
                      }};
    cropper(recorded.check(), lines, parts);
  }
};

// Whether `text` is `pattern` with each '#' standing for a number with two decimals ("12.34").
bool matches(std::string_view text, std::string_view pattern) {
  // Removes the leading digits from text itself, which the lambda holds by reference. It fails
  // when there is no digit, and also when nothing follows the digits, since a decimal point has to
  // come next.
  const auto digits = [&] {
    const std::size_t start = text.find_first_not_of("0123456789");
    if (start == 0 || start == std::string_view::npos) return false;
    text.remove_prefix(start);
    return true;
  };
  // With the pattern "median # ms", the text "median 0.42 ms" matches: the literal part goes byte
  // by byte, then "0", "." and "42" are taken for the '#'. "median 0.421 ms" fails, because the
  // "1" left over meets the space.
  for (const char c : pattern) {
    if (c != '#') {
      if (text.empty() || text.front() != c) return false;
      text.remove_prefix(1);
      continue;
    }
    if (!digits() || text.empty() || text.front() != '.') return false;
    text.remove_prefix(1);
    // The size is checked first so that both indexes exist. The casts matter because isdigit is
    // undefined for a negative char, which a byte of "×" or "→" can be.
    if (text.size() < 2 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        !std::isdigit(static_cast<unsigned char>(text[1]))) {
      return false;
    }
    text.remove_prefix(2);
  }
  // Text left after the pattern has ended is a mismatch, so this is a whole match and not a prefix
  // match.
  return text.empty();
}

// Each call of the factory hands wrap a real crop function, which the wrapper may call, alter or
// ignore. The lambda copies wrap because the returned parts outlive this parameter.
Parts withCropper(std::function<Parts::Crop(Parts::Crop real)> wrap) {
  Parts parts;
  parts.cropper = [wrap] { return wrap(Parts::regionCropper()); };
  return parts;
}

constexpr std::string_view kTiming = "regions: crop is cheap (median # ms)";

// The cases other than the timing, whose verdict depends on the machine (a timing label).
std::vector<std::string> withoutTiming(std::vector<std::string> labels) {
  // The list was taken by value, so erasing here leaves the recorded labels untouched.
  std::erase_if(labels, [](const std::string& label) { return matches(label, kTiming); });
  return labels;
}

TEST(CropperChecksTest, TheProductPassesAndChecksItsTiming) {
  const CropperRun run;
  // Six fixed labels and the timing. The count is needed because withoutTiming would also hide a
  // second timing label, and back() below needs a list that isn't empty.
  ASSERT_EQ(run.recorded.labels().size(), 7u);
  EXPECT_EQ(withoutTiming(run.recorded.labels()),
            (std::vector<std::string>{
                "regions: crop size", "regions: crop lands where asked (116 vs 116)",
                "regions: crop extent", "regions: no clean aperture left for the encoder",
                "regions: the capture is left as it was", "regions: scaled crop"}));
  EXPECT_TRUE(matches(run.recorded.labels().back(), kTiming)) << run.recorded.labels().back();
  // The timing case may fail on a slow machine without failing this test.
  EXPECT_EQ(withoutTiming(run.recorded.failed()), std::vector<std::string>{});
  ASSERT_EQ(run.printed.size(), 1u);
  EXPECT_TRUE(
      matches(run.printed[0], "selftest: crop 4112×2658 → 2978×1924: median # ms, worst # ms"))
      << run.printed[0];
  EXPECT_TRUE(run.skipped.empty());
}

// Each row breaks one thing and names exactly the cases that must notice it, so a case that fails
// too often shows up just like one that misses the damage.
TEST(CropperChecksTest, ABrokenCropperFailsItsCases) {
  struct Case {
    const char* name;
    Parts parts;
    std::vector<std::string> failed;  // the timing aside
    bool slow = false;
  };
  const std::vector<Case> cases = {
      {"writes into the capture",
       withCropper([](Parts::Crop real) {
         return Parts::Crop(
             [real](const BgrxView& native, const Rect& source, int width, int height) {
               // The real crop runs first, so its result is right and only the check on the
               // capture can fail. XOR with 0xFF changes the byte whatever its value was.
               auto result = real(native, source, width, height);
               native.data[0] ^= 0xFF;
               return result;
             });
       }),
       {"regions: the capture is left as it was"},
       false},
      {"crops one block too far right",
       withCropper([](Parts::Crop real) {
         return Parts::Crop(
             [real](const BgrxView& native, const Rect& source, int width, int height) {
               Rect moved = source;
               // The source is in fractions of the capture, so eight pixels are 8.0 / width: about
               // 0.0019 for a width of 4112. A source of full width stays put, as moving it would
               // push it past the right edge.
               if (moved.w() < 1) moved.x += 8.0 / native.width;
               return real(native, moved, width, height);
             });
       }),
       {"regions: crop lands where asked (136 vs 116)", "regions: crop extent"},
       false},
      // Slowly, too: the timing fails.
      {"gives nothing, slowly",
       withCropper([](Parts::Crop) {
         return Parts::Crop([](const BgrxView& native, const Rect&, int, int) {
           // Only wide captures are slowed, such as the 4112 pixels of the timing line; crops of
           // small ones return at once. The sleep lasts at least 5 ms, which keeps the median
           // above the timing's limit.
           if (native.width > 1000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
           return std::optional<RegionCropper::Result>();
         });
       }),
       {"regions: crop size", "regions: scaled crop ran"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CropperRun run(c.parts);
    EXPECT_EQ(withoutTiming(run.recorded.failed()), c.failed);
    // The timing runs whatever the cases said.
    EXPECT_EQ(run.printed.size(), 1u);
    // Fatal, because the verdict read below must belong to the timing case.
    ASSERT_TRUE(matches(run.recorded.labels().back(), kTiming));
    // Only the slow row has a verdict that is certain; for the others it depends on the machine.
    if (c.slow) {
      EXPECT_FALSE(run.recorded.cases.back().ok);
    }
  }
}

}  // namespace
}  // namespace tessaranth::test
