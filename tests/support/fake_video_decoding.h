#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "platform/picture_sink.h"
#include "platform/video_decoding.h"
#include "support/manual_clock.h"

namespace tessaranth::test {

// A decoder layer that decodes nothing: each sample gives a grey picture of `pictureSize` made
// by hand (with the sample's time), or the outcome the test queued. Every open and every decoded
// sample is recorded with the number of the decoder that took it; each decode moves the manual
// clock (when given) by `decodeTime`. Used on one queue at a time (the test's).
class FakeVideoDecoding final : public VideoDecoding {
 public:
  enum class Outcome { picture, nothing, error };
  static constexpr int kError = -1094995529;  // AVERROR_INVALIDDATA

  struct Opening {
    VideoFormat format;
    VideoDecoder::Options options;
  };
  struct Decoded {
    int decoder = 0;  // 1 for the first decoder opened
    CompressedSample sample;
  };

  explicit FakeVideoDecoding(std::shared_ptr<ManualClock> clock = nullptr)
      : clock_(std::move(clock)) {}

  Opened open(const VideoFormat& format, const VideoDecoder::Options& options) override;

  // What the next opens do: the attempts to report as failed, and whether a decoder comes out.
  std::vector<VideoDecoder::FailedAttempt> failing;
  bool opens = true;
  VideoDecoder::Backend backend = VideoDecoder::Backend::software;
  // What decoding gives.
  ScreenSize pictureSize{64, 48};
  std::deque<Outcome> next;  // taken one per decode; empty: a picture
  Duration decodeTime{0};

  std::vector<Opening> openings;
  std::vector<Decoded> decoded;

 private:
  class Decoder;
  std::shared_ptr<ManualClock> clock_;
};

}  // namespace tessaranth::test
