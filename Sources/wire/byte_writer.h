#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "wire/bytes.h"

namespace tessaranth {

// Builds a big-endian payload.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(std::size_t reserve) { data_.reserve(reserve); }

  ByteWriter& u8(std::uint8_t value);
  ByteWriter& u16(std::uint16_t value);
  ByteWriter& u32(std::uint32_t value);
  ByteWriter& u64(std::uint64_t value);
  // The 32 bits of the value's IEEE-754 single-precision encoding.
  ByteWriter& f32(float value);
  ByteWriter& bytes(ByteView raw);

  const Bytes& data() const& { return data_; }
  // Hands the payload over without a copy.
  Bytes take() && { return std::move(data_); }

 private:
  Bytes data_;
};

}  // namespace tessaranth
