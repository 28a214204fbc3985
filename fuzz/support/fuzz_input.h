#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/bytes.h"

namespace tessaranth::fuzz {

// Reads choices off the front of a fuzz input; past the end every read gives zeros, so any
// input drives a target to the end.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }
  std::uint8_t u8() { return position_ < size_ ? data_[position_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }
  // Up to `count` bytes (fewer at the end).
  ByteView bytes(std::size_t count) {
    const std::size_t available = size_ - std::min(position_, size_);
    count = std::min(count, available);
    ByteView out(data_ + position_, count);
    position_ += count;
    return out;
  }
  ByteView rest() { return bytes(size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace tessaranth::fuzz
