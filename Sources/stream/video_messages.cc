/*
 * Packs encoded frames into binary messages and puts a configuration in front when the parameter
 * sets differ from those last sent. The remembered sets and the frame counter are the only state,
 * so frames must pass through build() in the order they are to be sent.
 */
#include "stream/video_messages.h"

#include <algorithm>

#include "wire/byte_writer.h"
#include "wire/number.h"

namespace tessaranth {
namespace {

constexpr std::uint8_t kKeyFlag = 1;
constexpr std::uint8_t kRegionFlag = 2;
// Frame number 4, flags 1 and time 8 bytes.
constexpr std::size_t kFrameHeader = 13;
// Two sides of 2 bytes and four floats of 4.
constexpr std::size_t kTagSize = 20;

// A side of 1919.9 gives 1919, -3 gives 0 and 70000 gives 65535.
std::uint16_t side(double pixels) {
  return static_cast<std::uint16_t>(
      std::clamp<std::int64_t>(saturating<std::int64_t>(pixels), 0, 65535));
}

void appendRegionTag(ByteWriter& writer, Size screen, const Rect& extent) {
  writer.u16(side(screen.width))
      .u16(side(screen.height))
      .f32(static_cast<float>(extent.minX()))
      .f32(static_cast<float>(extent.minY()))
      .f32(static_cast<float>(extent.w()))
      .f32(static_cast<float>(extent.h()));
}

}  // namespace

Bytes VideoMessages::regionTag(Size screen, const Rect& extent) {
  ByteWriter writer(kTagSize);
  appendRegionTag(writer, screen, extent);
  return std::move(writer).take();
}

Bytes VideoMessages::configPayload(VideoCodec codec, int width, int height,
                                   ByteView parameterSets) {
  ByteWriter writer(9 + parameterSets.size());
  writer.u8(static_cast<std::uint8_t>(codec))
      .u32(saturating<std::uint32_t>(width))
      .u32(saturating<std::uint32_t>(height))
      .bytes(parameterSets);
  return std::move(writer).take();
}

VideoMessages::Output VideoMessages::build(const EncodedFrame& frame, VideoCodec codec, int width,
                                           int height, bool regionClient, Size screen,
                                           const Rect& extent) {
  Output output;
  // A frame without sets leaves the remembered ones alone, so the same sets coming back later are
  // not sent again.
  if (!frame.parameterSets.empty() && frame.parameterSets != sentParams_) {
    sentParams_ = frame.parameterSets;
    output.config = configPayload(codec, width, height, frame.parameterSets);
  }
  output.id = nextFrameId_++;  // unsigned: wraps from 2^32 - 1 to 0

  ByteWriter writer(kFrameHeader + (regionClient ? kTagSize : 0) + frame.data.size());
  std::uint8_t flags = (frame.isKey ? kKeyFlag : 0) | (regionClient ? kRegionFlag : 0);
  writer.u32(output.id).u8(flags).u64(frame.ptsMicros);
  // The tag sits between header and picture data; the region flag tells the reader to expect its
  // 20 bytes.
  if (regionClient) appendRegionTag(writer, screen, extent);
  writer.bytes(frame.data);
  output.frame = std::move(writer).take();
  return output;
}

}  // namespace tessaranth
