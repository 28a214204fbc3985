/*
 * Writes the payloads of the video configuration and frame records field by field, in the order
 * the fields are given. videoFramePayload() builds a one-unit stream and passes it to
 * videoFramePayloadOf(), which takes units that already carry their start codes.
 */
#include "support/video_payloads.h"

#include <utility>

#include "wire/byte_writer.h"

namespace tessaranth::test {

Bytes videoConfigPayload(std::uint8_t codec, std::uint32_t width, std::uint32_t height,
                         const Bytes& sets) {
  ByteWriter writer;
  writer.u8(codec);
  writer.u32(width);
  writer.u32(height);
  writer.bytes(sets);
  return std::move(writer).take();
}

// The unit is a function static, so the reference stays valid after the call.
const Bytes& videoKeyUnit() {
  static const Bytes unit = {0x26, 0x01, 0xAF, 0x09};
  return unit;
}

const Bytes& videoDeltaUnit() {
  static const Bytes unit = {0x02, 0x01, 0xD0, 0x09};
  return unit;
}

Bytes videoFramePayloadOf(const Bytes& units, bool key, std::uint64_t captureMicros,
                          std::uint32_t id) {
  ByteWriter writer;
  writer.u32(id);
  writer.u8(key ? 1 : 0);
  writer.u64(captureMicros);
  writer.bytes(units);
  return std::move(writer).take();
}

Bytes videoFramePayload(bool key, std::uint64_t captureMicros, std::uint32_t id) {
  Bytes units = {0, 0, 0, 1};
  // The same flag picks the unit and fills the record's key byte, so the two agree.
  const Bytes& unit = key ? videoKeyUnit() : videoDeltaUnit();
  units.insert(units.end(), unit.begin(), unit.end());
  return videoFramePayloadOf(units, key, captureMicros, id);
}

}  // namespace tessaranth::test
