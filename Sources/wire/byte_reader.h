#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/bytes.h"

namespace tessaranth {

// Big-endian reader over a payload it does not own (keep the payload alive while reading). Each
// read returns the whole field and advances, or throws WireError::truncated() and leaves the
// position where it was, so nothing is consumed by a failed read.
class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}
  // A temporary payload would dangle.
  explicit ByteReader(Bytes&&) = delete;

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  // The 32 bits of an IEEE-754 single-precision float.
  float f32();
  // `count` (0 to 8) bytes as one unsigned integer, most significant first; 64-bit fields use
  // uint(8). uint(0) is 0 and moves nothing.
  std::uint64_t uint(std::size_t count);
  // The next `count` bytes as they are.
  ByteView bytes(std::size_t count);
  // Everything from the position to the end (possibly empty); moves to the end, never throws.
  ByteView rest();

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return data_.size() - position_; }
  ByteView data() const { return data_; }

 private:
  ByteView data_;
  std::size_t position_ = 0;
};

}  // namespace tessaranth
