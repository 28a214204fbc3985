#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/pixel_buffer.h"

namespace tessaranth {

// The content hash of window pictures: 64-bit FNV-1a taken eight bytes at a time, each group of
// eight read as one little-endian word, then the remaining bytes one at a time. Faster than
// byte-wise FNV-1a, and a different value for the same bytes. Pure functions.
struct PixelHash {
  static constexpr std::uint64_t kOffsetBasis = 14695981039346656037ull;
  static constexpr std::uint64_t kPrime = 1099511628211ull;

  // The hash of `bytes`; no bytes give the offset basis.
  static std::uint64_t of(std::span<const std::uint8_t> bytes);
  // The hash of a captured (BGRX) picture: its whole pixel store, every row with the padding
  // after its last pixel.
  static std::uint64_t hash(const PixelBuffer& image);
  // The row hash of window streams: each row's first 4 x `width` bytes (not its padding) hashed
  // as above, and each row's hash folded into a total that starts at the offset basis. No base
  // address gives 0; no rows give the offset basis.
  static std::uint64_t rows(const std::uint8_t* base, std::ptrdiff_t stride, int width, int height);
};

}  // namespace tessaranth
