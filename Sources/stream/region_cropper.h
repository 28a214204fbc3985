#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/crop_scaler.h"
#include "platform/pixel_buffer.h"
#include "platform/x_screen_grabber.h"
#include "stream/geometry.h"
#include "stream/region_planner.h"

namespace tessaranth {

// Crops a normalised region out of a full-size captured picture and scales it to the encoder's
// size in one step, into a pool of reused NV12 buffers (it grows to the pictures in flight, at
// most 16, and frees again what a burst called for) that is re-made only when the output size
// changes: no allocation per picture once the stream runs. The crop runs in bands on the
// scaler's few threads, made with the first picture and ended by idle() when the stream ends.
// Used on the capture queue only, except cancel().
class RegionCropper {
 public:
  struct Result {
    std::shared_ptr<PixelBuffer> picture;
    Rect extent;
  };

  // Nothing when the pool is exhausted or the conversion failed (which is logged).
  std::optional<Result> crop(const BgrxView& native, const Rect& source, int width, int height);

  // The stream ended: the band threads end until the next picture.
  void idle() { scaler_.idle(); }
  // Ends the crop in progress (it answers nothing) from any thread; see CropScaler::cancel.
  void cancel() { scaler_.cancel(); }

  // The pool in use, for tests: its size and how many buffers it holds.
  const PixelBufferPool* pool() const { return pool_.get(); }
  const CropScaler& scaler() const { return scaler_; }

 private:
  CropScaler scaler_;
  std::unique_ptr<PixelBufferPool> pool_;
};

}  // namespace tessaranth
