/*
 * Stands in for real decoders by logging each opening and each sample, then answering with a grey
 * picture or the outcome queued next. Every decoder keeps a reference to the layer that opened it
 * and shares its log, outcome queue and clock, so outcomes go to whichever decoder decodes first,
 * and the layer must outlive its decoders.
 */
#include "support/fake_video_decoding.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "support/decoded_frames.h"

namespace tessaranth::test {

class FakeVideoDecoding::Decoder final : public VideoDecoding::Decoder {
 public:
  Decoder(FakeVideoDecoding& owner, int number) : owner_(owner), number_(number) {}

  VideoDecoder::Result decode(const CompressedSample& sample) override {
    owner_.decoded.push_back({number_, sample});
    if (owner_.clock_) owner_.clock_->advance(owner_.decodeTime);
    Outcome outcome = Outcome::picture;
    // An outcome is used up by one decode; with none left, decoding goes back to giving pictures.
    if (!owner_.next.empty()) {
      outcome = owner_.next.front();
      owner_.next.pop_front();
    }
    switch (outcome) {
      case Outcome::nothing:
        return std::monostate{};
      case Outcome::error:
        return VideoDecoder::Error{kError, "Invalid data found when processing input"};
      case Outcome::picture:
        break;
    }
    return uniformFrame(AV_PIX_FMT_YUV420P, owner_.pictureSize.width, owner_.pictureSize.height,
                        128, 128, 128, false, sample.ptsMicros.value_or(0));
  }
  VideoDecoder::Backend backend() const override { return backend_; }

 private:
  FakeVideoDecoding& owner_;
  int number_;
  // Copied at opening, so a later change of the owner's backend affects only decoders opened after
  // it.
  VideoDecoder::Backend backend_ = owner_.backend;
};

VideoDecoding::Opened FakeVideoDecoding::open(const VideoFormat& format,
                                              const VideoDecoder::Options& options) {
  openings.push_back({format, options});
  Opened opened;
  opened.failed = failing;
  // The number counts openings, failed ones included: if the first open gives no decoder, the
  // second one's decoder is number 2.
  if (opens) opened.decoder = std::make_unique<Decoder>(*this, static_cast<int>(openings.size()));
  return opened;
}

}  // namespace tessaranth::test
