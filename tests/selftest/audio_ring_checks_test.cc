// The viewer group's sound cases on the real ring and on broken ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "selftest/viewer_self_test.h"
#include "support/recorded_checks.h"
#include "viewer/audio_ring.h"

namespace tessaranth::test {
namespace {

using namespace ViewerSelfTest;

constexpr const char* kCushion = "sound: waits for a cushion before playing";
constexpr const char* kConvert = "sound: s16 → float, both channels";

// A plain FIFO of interleaved stereo: plays at once (no cushion) and, when `trim` is off, keeps
// every backlog; with `swap` it puts left into the right place.
class PlainRing final : public RingUnderTest {
 public:
  PlainRing(bool prime, bool swap) : prime_(prime), swap_(swap) {}
  void write(ByteView pcm) override {
    for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
      const auto value = static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8);
      samples_.push_back(value / 32768.0f);
    }
  }
  void read(float* out, std::size_t frames) override {
    if (prime_ && priming_) {
      if (samples_.size() < 3840) {
        std::fill(out, out + 2 * frames, 0.0f);
        return;
      }
      priming_ = false;
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
      float left = 0;
      float right = 0;
      if (next_ + 1 < samples_.size()) {
        left = samples_[next_];
        right = samples_[next_ + 1];
        next_ += 2;
      }
      out[2 * frame] = swap_ ? 0.0f : left;
      out[2 * frame + 1] = swap_ ? left : right;
    }
  }

 private:
  bool prime_;
  bool swap_;
  bool priming_ = true;
  std::vector<float> samples_;
  std::size_t next_ = 0;
};

TEST(AudioRingChecksTest, TheRealRingPassesAndTrimsToSixtyMilliseconds) {
  RecordedChecks recorded;
  audio(recorded.check());
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  EXPECT_EQ(recorded.labels(),
            (std::vector<std::string>{kCushion, kConvert,
                                      "sound: backlog trimmed to ~60 ms (2880 frames)"}));
}

TEST(AudioRingChecksTest, BrokenRingsFailTheirCases) {
  struct Row {
    const char* name;
    bool prime;
    bool swap;
    std::vector<std::string> fails;
  };
  const std::vector<Row> rows = {
      // Plays at once, and keeps the whole second: all of it comes out.
      {"no priming, no trimming",
       false,
       false,
       {kCushion, "sound: backlog trimmed to ~60 ms (48000 frames)"}},
      {"primes but never trims", true, false, {"sound: backlog trimmed to ~60 ms (48000 frames)"}},
      {"left in the right place",
       true,
       true,
       {kConvert, "sound: backlog trimmed to ~60 ms (0 frames)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedChecks recorded;
    audio(recorded.check(), [&row] { return std::make_unique<PlainRing>(row.prime, row.swap); });
    EXPECT_EQ(recorded.failed(), row.fails);
    EXPECT_EQ(recorded.cases.size(), 3u);
  }
}

}  // namespace
}  // namespace tessaranth::test
