#pragma once

#include "platform/pixel_buffer.h"
#include "platform/x_screen_grabber.h"

struct SwsContext;

namespace tessaranth {

// Crops a rectangle out of a BGRX picture and scales it into an NV12 buffer (BT.709, video
// range) in one libswscale call. Keeps its scaler context between calls of the same geometry.
// Used from one queue at a time.
class FrameScaler {
 public:
  FrameScaler() = default;
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // False when the crop lies outside the source or the scaler cannot be made.
  bool convert(const BgrxView& source, const XRect& crop, PixelBuffer& output);

 private:
  SwsContext* context_ = nullptr;
};

}  // namespace tessaranth
