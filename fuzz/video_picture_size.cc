// The picture size read from a format's parameter sets, which come from a peer (the phone's
// video configuration, a viewed host's stream): any sets give nothing or a size the decoder
// could allocate, never a crash or a read past a set.

#include <cstdint>

#include "platform/video_decoder.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  VideoFormat format;
  format.codec = input.u8() % 2 ? CompressionCodec::hevc : CompressionCodec::h264;
  // Sets behind one length byte each.
  while (!input.empty()) {
    const ByteView set = input.bytes(input.u8());
    format.parameterSets.emplace_back(set.begin(), set.end());
  }
  if (const auto found = pictureSize(format)) {
    FUZZ_CHECK(found->width >= 1 && found->width <= 65536);
    FUZZ_CHECK(found->height >= 1 && found->height <= 65536);
  }
  return 0;
}
