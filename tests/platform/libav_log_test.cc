#include "platform/libav_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/video_decoder.h"
#include "support/video_clip.h"

namespace tessaranth {
namespace {

using LibavLog::Pace;

// A burst passes kBurst lines; the first line of a later window tells how many were held.
TEST(LibavLogPaceTest, ABurstIsCutAndTheNextWindowCountsWhatWasHeld) {
  Pace pace;
  const MonoTime start{};
  std::vector<std::string> said;
  for (int i = 0; i < 12; ++i) {
    said.push_back(pace.pass("line " + std::to_string(i), start + std::chrono::milliseconds(i)));
  }
  const std::vector<std::string> burst = {"line 0", "line 1", "line 2", "line 3", "line 4", "",
                                          "",       "",       "",       "",       "",       ""};
  EXPECT_EQ(said, burst);
  // Still within the window: held.
  EXPECT_EQ(pace.pass("late", start + Pace::kQuiet - std::chrono::milliseconds(1)), "");
  EXPECT_EQ(pace.pass("next", start + Pace::kQuiet), "next (8 more)");
  EXPECT_EQ(pace.pass("again", start + Pace::kQuiet), "again");
}

struct Routed {
  std::mutex mutex;
  std::vector<std::tuple<std::string, std::string, bool>> lines;
};

// libav's lines about a damaged stream reach the program's sink, named by the decoder's owner,
// and no longer standard error; a decoder nobody named has the empty prefix.
TEST(LibavLogTest, ADecodersLinesReachTheSinkUnderItsOwnersName) {
  auto routed = std::make_shared<Routed>();
  LibavLog::route([routed](const std::string& prefix, const std::string& text, bool important) {
    std::lock_guard lock(routed->mutex);
    routed->lines.emplace_back(prefix, text, important);
  });
  const test::VideoClip clip = test::encodeClip(VideoCodec::h264, 128, 128, 1);
  CompressedSample damaged = clip.sample(0);
  for (std::size_t i = 12; i < damaged.data.size(); i += 3) damaged.data[i] ^= 0xA5;

  for (const std::string& prefix : {std::string("phone: "), std::string()}) {
    SCOPED_TRACE(prefix);
    {
      std::lock_guard lock(routed->mutex);
      routed->lines.clear();
    }
    VideoDecoder::Options options;
    options.logPrefix = prefix;
    auto opened = VideoDecoder::open(clip.format(), options);
    auto* decoder = std::get_if<std::unique_ptr<VideoDecoder>>(&opened);
    ASSERT_TRUE(decoder);
    for (int i = 0; i < 3; ++i) (*decoder)->decode(damaged);
    std::lock_guard lock(routed->mutex);
    ASSERT_FALSE(routed->lines.empty());
    bool important = false;
    for (const auto& [linePrefix, text, warning] : routed->lines) {
      EXPECT_EQ(linePrefix, prefix);
      EXPECT_EQ(text.rfind("h264: ", 0), 0u) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      important = important || warning;
    }
    EXPECT_TRUE(important);
  }
  LibavLog::route(nullptr);
}

}  // namespace
}  // namespace tessaranth
