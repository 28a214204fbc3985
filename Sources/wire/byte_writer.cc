/*
 * Appends numbers most significant byte first, and raw bytes as given, to one buffer; each call
 * returns the writer, so calls chain in wire order.
 */
#include "wire/byte_writer.h"

#include <bit>

namespace tessaranth {

namespace {

void appendBigEndian(Bytes& data, std::uint64_t value, int width) {
  // With value 0x1234 and width 2, shift 8 appends 0x12 and shift 0 appends 0x34; the cast drops
  // higher bits.
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    data.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

ByteWriter& ByteWriter::u8(std::uint8_t value) {
  data_.push_back(value);
  return *this;
}

ByteWriter& ByteWriter::u16(std::uint16_t value) {
  appendBigEndian(data_, value, 2);
  return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t value) {
  appendBigEndian(data_, value, 4);
  return *this;
}

ByteWriter& ByteWriter::u64(std::uint64_t value) {
  appendBigEndian(data_, value, 8);
  return *this;
}

ByteWriter& ByteWriter::f32(float value) { return u32(std::bit_cast<std::uint32_t>(value)); }

ByteWriter& ByteWriter::bytes(ByteView raw) {
  data_.insert(data_.end(), raw.begin(), raw.end());
  return *this;
}

}  // namespace tessaranth
