#pragma once

#include <cstdint>

namespace tessaranth {

// Converts 32-bit BGRX pixels to NV12 with the BT.709 matrix in video range (Y 16-235, Cb and
// Cr 16-240), each chroma sample from the average of its 2x2 pixels (an odd last column or row
// stands for its pair). libyuv, which scales the capture, converts RGB only with the BT.601 and
// JPEG matrices, so this is our own, in 15-bit fixed point: AVX2 where the processor has it,
// else plain code; both give the same bytes. Any thread.
enum class ConversionPath { best, portable };
void convertBgrxToNv12(const std::uint8_t* bgrx, int bgrxStride, int width, int height,
                       std::uint8_t* luma, int lumaStride, std::uint8_t* chroma, int chromaStride,
                       ConversionPath path = ConversionPath::best);

}  // namespace tessaranth
