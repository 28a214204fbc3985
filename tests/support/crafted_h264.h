#pragma once

#include "wire/bytes.h"

namespace tessaranth::test {

// A hand-written H.264 stream of any declared size (in macroblocks of 16 × 16), for sizes no
// encoder here would make: a baseline sequence set, a picture set and the start of an IDR
// slice whose macroblocks never come. Units without start codes.
struct CraftedH264 {
  Bytes sps;
  Bytes pps;
  Bytes idrSlice;
};
CraftedH264 craftH264(int widthInMacroblocks, int heightInMacroblocks);

}  // namespace tessaranth::test
