#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pixel_buffer.h"

namespace tessaranth {

// Compresses BGRX pictures (window pictures) to JPEG with libturbojpeg, 4:2:0. It keeps one
// compressor and an output buffer of the worst-case size for the next picture, so only the
// returned bytes are allocated per picture. Used from one queue at a time.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG of `image` at `quality` from 0 to 1 (0.7 is compressed at libjpeg's 70; 0 counts
  // as 1, the lowest it takes); nothing when the picture is not BGRX, is empty, or the
  // compression fails.
  std::optional<std::vector<std::uint8_t>> jpeg(const PixelBuffer& image, double quality);

  // The libjpeg quality (1 to 100) for a quality from 0 to 1.
  static int libjpegQuality(double quality);

 private:
  void* handle_ = nullptr;           // tjhandle
  unsigned char* output_ = nullptr;  // from tjAlloc
  unsigned long outputSize_ = 0;     // libturbojpeg's type
};

}  // namespace tessaranth
