/*
 * Computes content hashes of pictures, so equal bytes give equal values. of() is the core: hash()
 * runs it once over a whole pixel store, while rows() runs it on each row and folds the results
 * together. Products wrap modulo 2^64.
 */
#include "stream/pixel_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tessaranth {
namespace {

std::uint64_t littleEndianWord(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word;
    // memcpy allows any alignment; a cast pointer would not.
    std::memcpy(&word, bytes, sizeof word);
    return word;
  } else {
    std::uint64_t word = 0;
    // Starts with the last byte, so byte 0 ends up lowest, as on a little-endian machine.
    for (int i = 7; i >= 0; --i) word = word << 8 | bytes[i];
    return word;
  }
}

}  // namespace

std::uint64_t PixelHash::of(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = kOffsetBasis;
  const std::size_t words = bytes.size() / 8;
  const std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < words; ++i, p += 8) hash = (hash ^ littleEndianWord(p)) * kPrime;
  // For 20 bytes, two words cover bytes 0 to 15 and this loop takes 16 to 19.
  for (std::size_t i = words * 8; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * kPrime;
  return hash;
}

std::uint64_t PixelHash::hash(const PixelBuffer& image) {
  // Window pictures are BGRX: one plane, whose rows lie one after the other.
  const std::size_t size = static_cast<std::size_t>(image.stride(0)) * image.height();
  return of({image.plane(0), size});
}

std::uint64_t PixelHash::rows(const std::uint8_t* base, std::ptrdiff_t stride, int width,
                              int height) {
  if (!base) return 0;
  std::uint64_t total = kOffsetBasis;
  // A negative width counts as 0, which makes each row hash the offset basis.
  const std::size_t rowBytes = static_cast<std::size_t>(std::max(width, 0)) * 4;
  for (int row = 0; row < height; ++row) {
    const std::uint64_t rowHash = of({base + row * stride, rowBytes});
    // Multiplying after each row makes the total depend on row order, not just on which rows
    // occur.
    total = (total ^ rowHash) * kPrime;
  }
  return total;
}

}  // namespace tessaranth
