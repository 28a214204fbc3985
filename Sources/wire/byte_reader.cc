/*
 * Decodes fields by checking the length before moving the position; the integer and float reads
 * all go through uint().
 */
#include "wire/byte_reader.h"

#include <bit>
#include <stdexcept>

#include "wire/wire_error.h"

namespace tessaranth {

std::uint8_t ByteReader::u8() { return static_cast<std::uint8_t>(uint(1)); }
std::uint16_t ByteReader::u16() { return static_cast<std::uint16_t>(uint(2)); }
std::uint32_t ByteReader::u32() { return static_cast<std::uint32_t>(uint(4)); }
float ByteReader::f32() { return std::bit_cast<float>(u32()); }

std::uint64_t ByteReader::uint(std::size_t count) {
  // Tested before the length, so an oversized count is reported as the caller's mistake even on a
  // short payload.
  if (count > 8) throw std::invalid_argument("ByteReader::uint reads at most 8 bytes");
  if (count > remaining()) throw WireError::truncated();
  std::uint64_t value = 0;
  // Bytes 01 02 give 1 << 8 | 2 = 258.
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | data_[position_ + i];
  position_ += count;
  return value;
}

ByteView ByteReader::bytes(std::size_t count) {
  // Comparing with what remains avoids position_ + count, which could wrap for a huge count.
  if (count > remaining()) throw WireError::truncated();
  ByteView field = data_.subspan(position_, count);
  position_ += count;
  return field;
}

ByteView ByteReader::rest() {
  ByteView tail = data_.subspan(position_);
  position_ = data_.size();
  return tail;
}

}  // namespace tessaranth
