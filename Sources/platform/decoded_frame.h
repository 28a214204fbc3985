#pragma once

#include <cstdint>
#include <memory>

struct AVFrame;

namespace tessaranth {

// One decoded picture: an owned reference to a frame of the decoder's pool. The planes stay
// valid while it lives, even after its decoder is gone, and go back to the pool when it is
// destroyed. Move-only; moved from the decoding queue's decoder to its picture feed.
class DecodedFrame {
 public:
  DecodedFrame() = default;
  // Takes ownership of `frame` (an AVFrame from av_frame_alloc, possibly holding a reference).
  explicit DecodedFrame(AVFrame* frame);
  DecodedFrame(DecodedFrame&&) noexcept = default;
  DecodedFrame& operator=(DecodedFrame&&) noexcept = default;

  explicit operator bool() const { return frame_ != nullptr; }
  int width() const;
  int height() const;
  // The presentation time of the sample it came from; 0 when it had none.
  std::uint64_t ptsMicros() const;
  const AVFrame* frame() const { return frame_.get(); }

 private:
  struct Free {
    void operator()(AVFrame* frame) const;
  };
  std::unique_ptr<AVFrame, Free> frame_;
};

}  // namespace tessaranth
