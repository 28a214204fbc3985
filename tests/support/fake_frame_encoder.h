#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "stream/frame_encoder.h"

namespace tessaranth::test {

// Encoders that record every request and submission and answer only when the test says:
// emit() a frame, fail() or drop() the oldest submission still inside. Codecs listed in
// `refuse` (or the next `refuseNext` requests) cannot be created. With `autoBytes` set, every
// submission comes out at once as a frame of bitrate / 8 / fps bytes (at least `autoBytes`), as
// a rate-following encoder would. Used on the test's thread.
class FakeEncoders {
 public:
  struct Submission {
    bool forceKey = false;
    FrameEncoder::Quality quality = FrameEncoder::Quality::normal;
    std::uint64_t pts = 0;
    int width = 0;
    int height = 0;
  };
  struct Made {
    EncoderRequest request;
    FrameEncoder::Output output;
    std::vector<Submission> submissions;
    std::size_t answered = 0;            // submissions answered so far, oldest first
    std::vector<std::int64_t> bitrates;  // every rate applied after creation
    std::int64_t bitrate = 0;
    bool invalidated = false;
    bool ended = false;  // the pipeline let go of it
  };

  EncoderFactory factory();

  // The latest encoder made (whether the pipeline still holds it or not).
  Made& last() { return *made.back(); }
  // Answers the oldest unanswered submission of the last encoder.
  void emit(std::size_t bytes = 1000, bool key = false, Bytes parameterSets = {});
  void fail();
  void drop();
  // Submissions of the last encoder not answered yet.
  std::size_t waiting() const;
  // Submissions across all encoders.
  std::vector<Submission> allSubmissions() const;

  std::set<VideoCodec> refuse;
  int refuseNext = 0;
  std::optional<std::size_t> autoBytes;
  std::vector<std::shared_ptr<Made>> made;
  int requests = 0;
  std::uint64_t nextPts = 1000;
};

}  // namespace tessaranth::test
