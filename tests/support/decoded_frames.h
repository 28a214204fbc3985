#pragma once

#include <cstdint>

#include "platform/decoded_frame.h"

namespace tessaranth::test {

// Decoded pictures made by hand, as a decoder would hand them out: `format` is an
// AVPixelFormat (yuv420p, nv12, yuv420p10le, yuvj420p), every sample of a plane set to
// y, cb or cr (given in 8-bit terms; shifted for 10-bit formats).
DecodedFrame uniformFrame(int format, int width, int height, int y, int cb, int cr,
                          bool fullRange = false, std::uint64_t ptsMicros = 0);

}  // namespace tessaranth::test
