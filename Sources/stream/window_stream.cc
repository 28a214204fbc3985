/*
 * Hashes the pixel rows of a picture's first plane, leaving other planes out.
 */
#include "stream/window_stream.h"

#include "stream/pixel_hash.h"

namespace tessaranth {

std::uint64_t WindowStream::hash(const PixelBuffer& picture) {
  return PixelHash::rows(picture.plane(0), picture.stride(0), picture.width(), picture.height());
}

}  // namespace tessaranth
