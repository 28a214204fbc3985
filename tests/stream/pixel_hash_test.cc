/*
 * Checks a 64-bit hash of pixel bytes at three levels: a flat run of bytes, rows with a stride,
 * and whole picture buffers. Expected values are fixed constants or come from a plain
 * byte-at-a-time hash kept here as a reference. The row test and the picture test share the same
 * 24 counting bytes, so one constant ties the stream's hash of a picture to the row hash of its
 * pixels without padding.
 */
#include "stream/pixel_hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream/window_stream.h"

namespace tessaranth {
namespace {

std::uint64_t byteWiseFnv(const std::vector<std::uint8_t>& bytes) {
  // The xor comes before the multiply, and the product wraps modulo 2^64; swapping the two gives
  // other values.
  std::uint64_t hash = PixelHash::kOffsetBasis;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * PixelHash::kPrime;
  return hash;
}

std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

TEST(PixelHashTest, WordsThenTailAgainstByteWiseFnv) {
  // Values worked out by hand from the definition (8-byte little-endian words, then the bytes).
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t expected;
    // True only below eight bytes: with no whole word to fold, just the byte-wise tail runs.
    bool sameAsByteWise;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0xcbf29ce484222325ull, true},
      {"a tail only", {'a', 'b', 'c'}, 0xe71fa2190541574bull, true},
      {"one word", counting(1, 8), 0x1b77512cb84b502cull, false},
      {"a word and a tail", counting(1, 11), 0xed45d0efb9194c6cull, false},
      {"two words", counting(0x10, 16), 0x940e725398c93215ull, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PixelHash::of(c.bytes), c.expected);
    EXPECT_EQ(PixelHash::of(c.bytes) == byteWiseFnv(c.bytes), c.sameAsByteWise);
  }
  // An empty range leaves the basis untouched, even with a null pointer; the row hash below
  // answers 0 for a null base instead.
  EXPECT_EQ(PixelHash::of({static_cast<const std::uint8_t*>(nullptr), 0}), PixelHash::kOffsetBasis);
}

TEST(PixelHashTest, RowHash) {
  const std::vector<std::uint8_t> pixel = {0x10, 0x20, 0x30, 0xff};
  // Three pixels a row, two rows, each row followed by four bytes of padding.
  std::vector<std::uint8_t> padded(32, 0xee);
  std::memcpy(padded.data(), counting(0, 12).data(), 12);
  // The second row starts at the stride, 16, not at 12, so bytes 12 to 15 and 28 to 31 stay 0xee.
  std::memcpy(padded.data() + 16, counting(12, 12).data(), 12);
  const std::vector<std::uint8_t> tight = counting(0, 24);
  struct Case {
    const char* name;
    const std::uint8_t* base;
    std::ptrdiff_t stride;
    int width, height;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      // The byte-wise hash of the pixel's four bytes, folded once more into the offset basis.
      {"1x1", pixel.data(), 4, 1, 1,
       (PixelHash::kOffsetBasis ^ byteWiseFnv(pixel)) * PixelHash::kPrime},
      {"an odd width", tight.data(), 12, 3, 2, 0x09726e3dd46206dfull},
      {"padded rows hash as the tight ones", padded.data(), 16, 3, 2, 0x09726e3dd46206dfull},
      {"no rows", pixel.data(), 4, 1, 0, PixelHash::kOffsetBasis},
      {"no pixels", nullptr, 4, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PixelHash::rows(c.base, c.stride, c.width, c.height), c.expected);
  }
}

TEST(PixelHashTest, AWholePictureCountsItsPaddingAndItsStreamHashDoesNot) {
  PixelBuffer a(PixelFormat::bgrx, 3, 2);
  PixelBuffer b(PixelFormat::bgrx, 3, 2);
  // Byte 12 is overwritten below as padding; with a stride of exactly 12 it would be the second
  // row's first pixel.
  ASSERT_GT(a.stride(0), 12);
  for (PixelBuffer* picture : {&a, &b}) {
    for (int y = 0; y < 2; ++y)
      std::memcpy(picture->plane(0) + y * picture->stride(0), counting(12 * y, 12).data(), 12);
  }
  EXPECT_EQ(PixelHash::hash(a), PixelHash::hash(b));
  EXPECT_EQ(WindowStream::hash(a), 0x09726e3dd46206dfull);

  b.plane(0)[12] = 0x55;  // padding after the first row
  EXPECT_NE(PixelHash::hash(a), PixelHash::hash(b));
  EXPECT_EQ(WindowStream::hash(a), WindowStream::hash(b));

  b.plane(0)[0] ^= 1;  // a pixel
  EXPECT_NE(WindowStream::hash(a), WindowStream::hash(b));
}

}  // namespace
}  // namespace tessaranth
