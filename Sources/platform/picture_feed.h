#pragma once

#include <array>
#include <memory>

#include "platform/decoded_frame.h"
#include "platform/frame_scaler.h"
#include "platform/picture_sink.h"

namespace tessaranth {

// Brings decoded pictures to a sink: keeps the last decoded frame, converts it at the sink's
// wanted size into one of three reused BGRA buffers and presents that. The sink holds at most
// the picture being drawn and one waiting, so the third buffer is always free and no picture
// is allocated per frame; a size change reconverts the kept frame, so a still screen is redrawn
// at the new size without a new frame. Used on one queue (the decoding queue).
class PictureFeed {
 public:
  static constexpr std::size_t kBuffers = 3;

  // The sink to present to (nullptr: none); the kept frame is presented to a new one.
  void setSink(std::shared_ptr<PictureSink> sink);
  // Keeps `frame` and presents it at the sink's wanted size.
  void show(DecodedFrame frame);
  // Presents the kept frame again when the sink's wanted size differs from the last picture's.
  void refresh();
  // Forgets the kept frame and removes the sink's picture.
  void clear();

 private:
  void present();
  // A buffer that the sink no longer holds, or nullptr when all are in use.
  std::shared_ptr<ScreenPicture> freeBuffer();

  std::shared_ptr<PictureSink> sink_;
  DecodedFrame kept_;
  FrameScaler scaler_;
  std::array<std::shared_ptr<ScreenPicture>, kBuffers> buffers_;
  ScreenSize presented_;
};

}  // namespace tessaranth
