#include "platform/jpeg_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaranth {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
  if (output_) tjFree(output_);
  if (handle_) tjDestroy(handle_);
}

int JpegEncoder::libjpegQuality(double quality) {
  if (!(quality > 0)) return 1;  // NaN too
  return std::clamp(static_cast<int>(std::lround(std::min(quality, 1.0) * 100)), 1, 100);
}

std::optional<std::vector<std::uint8_t>> JpegEncoder::jpeg(const PixelBuffer& image,
                                                           double quality) {
  if (!handle_ || image.format() != PixelFormat::bgrx || image.width() <= 0 || image.height() <= 0)
    return std::nullopt;
  // A buffer as large as the worst case, kept for the next picture and replaced only by a larger
  // one, so the library never has to reallocate it.
  const unsigned long needed = tjBufSize(image.width(), image.height(), TJSAMP_420);
  if (needed == static_cast<unsigned long>(-1) ||
      needed > static_cast<unsigned long>(std::numeric_limits<int>::max()))
    return std::nullopt;
  if (needed > outputSize_) {
    if (output_) tjFree(output_);
    output_ = tjAlloc(static_cast<int>(needed));
    outputSize_ = output_ ? needed : 0;
    if (!output_) return std::nullopt;
  }
  unsigned long size = outputSize_;
  const int status = tjCompress2(handle_, image.plane(0), image.width(), image.stride(0),
                                 image.height(), TJPF_BGRX, &output_, &size, TJSAMP_420,
                                 libjpegQuality(quality), TJFLAG_NOREALLOC);
  if (status != 0) return std::nullopt;
  return std::vector<std::uint8_t>(output_, output_ + size);
}

}  // namespace tessaranth
