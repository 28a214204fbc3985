/*
 * Stands in for real encoders by writing each accepted submission into a shared record instead of
 * encoding it. Output reaches the pipeline through the callback stored in that record, either when
 * the test calls emit(), fail() or drop(), or from inside encode() when autoBytes is set. The
 * test's list and the encoder object share the record, so it can still be read after the encoder
 * is destroyed. Factory and encoders keep a plain pointer to their FakeEncoders, which must
 * outlive them.
 */
#include "support/fake_frame_encoder.h"

#include <algorithm>

namespace tessaranth::test {
namespace {

class FakeFrameEncoder final : public FrameEncoder {
 public:
  FakeFrameEncoder(std::shared_ptr<FakeEncoders::Made> made, FakeEncoders* owner)
      : made_(std::move(made)), owner_(owner) {}
  ~FakeFrameEncoder() override { made_->ended = true; }

  VideoCodec codec() const override { return made_->request.codec; }
  int width() const override { return made_->request.width; }
  int height() const override { return made_->request.height; }
  bool smooth() const override { return made_->request.smooth; }
  std::int64_t bitrate() const override { return made_->bitrate; }
  void setBitrate(std::int64_t bits) override {
    made_->bitrate = bits;
    made_->bitrates.push_back(bits);
  }
  std::optional<std::uint64_t> encode(std::shared_ptr<const PixelBuffer> picture, bool forceKey,
                                      Quality quality) override {
    // After invalidate() a picture is turned away before a pts is taken, so the submission list
    // and waiting() stay as they were.
    if (made_->invalidated) return std::nullopt;
    // The counter belongs to the owner, so pts values keep rising when one encoder replaces
    // another.
    const std::uint64_t pts = owner_->nextPts++;
    made_->submissions.push_back(
        {forceKey, quality, pts, picture ? picture->width() : 0, picture ? picture->height() : 0});
    if (owner_->autoBytes) {
      // One frame's share of the current rate: 8,000,000 bits per second at 50 fps gives 8,000,000
      // / 8 / 50 = 20,000 bytes. An fps of 0 counts as 1, which avoids a division by zero.
      const std::size_t size = std::max<std::size_t>(
          *owner_->autoBytes,
          static_cast<std::size_t>(made_->bitrate / 8 / std::max(made_->request.fps, 1)));
      // Counted before the callback runs, so a callback that reads waiting() finds this submission
      // already settled. The callback also runs before encode() has returned the pts.
      ++made_->answered;
      made_->output(EncodedFrame{Bytes(size, 0xAB), forceKey, pts, {}}, false);
    }
    return pts;
  }
  void invalidate() override { made_->invalidated = true; }

 private:
  std::shared_ptr<FakeEncoders::Made> made_;
  FakeEncoders* owner_;
};

}  // namespace

EncoderFactory FakeEncoders::factory() {
  return [this](const EncoderRequest& request,
                FrameEncoder::Output output) -> std::unique_ptr<FrameEncoder> {
    ++requests;
    // A refused request still counts in `requests` but adds no record, so last() stays on the
    // earlier encoder.
    if (refuseNext > 0) {
      --refuseNext;
      return nullptr;
    }
    if (refuse.contains(request.codec)) return nullptr;
    auto entry = std::make_shared<Made>();
    entry->request = request;
    entry->output = std::move(output);
    entry->bitrate = request.bitrate;
    made.push_back(entry);
    return std::make_unique<FakeFrameEncoder>(entry, this);
  };
}

void FakeEncoders::emit(std::size_t bytes, bool key, Bytes parameterSets) {
  Made& m = last();
  // `answered` doubles as the index of the oldest open submission: with 3 submissions and 1
  // answered, this takes index 1 and leaves one waiting. at() throws when none is open.
  const Submission& s = m.submissions.at(m.answered++);
  m.output(EncodedFrame{Bytes(bytes, 0xAB), key, s.pts, std::move(parameterSets)}, false);
}

void FakeEncoders::fail() {
  Made& m = last();
  ++m.answered;
  // The flag is what tells a failure from a drop; both deliver no frame.
  m.output(std::nullopt, true);
}

void FakeEncoders::drop() {
  Made& m = last();
  ++m.answered;
  m.output(std::nullopt, false);
}

std::size_t FakeEncoders::waiting() const {
  if (made.empty()) return 0;
  return made.back()->submissions.size() - made.back()->answered;
}

std::vector<FakeEncoders::Submission> FakeEncoders::allSubmissions() const {
  std::vector<Submission> all;
  for (const auto& m : made) all.insert(all.end(), m->submissions.begin(), m->submissions.end());
  return all;
}

}  // namespace tessaranth::test
