#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire/bytes.h"

namespace tessaranth {

// The stream's codec, with its byte on the wire (video configuration messages, the phone's and
// the viewer's video).
enum class VideoCodec : std::uint8_t { h264 = 1, hevc = 2 };

// h264 for 1, hevc for 2, nothing for any other byte.
inline std::optional<VideoCodec> videoCodecFromRaw(std::uint8_t raw) {
  if (raw == 1) return VideoCodec::h264;
  if (raw == 2) return VideoCodec::hevc;
  return std::nullopt;
}
// "H.264" or "HEVC", as log lines and errors name it.
inline std::string_view videoCodecName(VideoCodec codec) {
  return codec == VideoCodec::hevc ? "HEVC" : "H.264";
}
// The codec's four-character type: "avc1" or "hvc1".
inline std::string_view videoCodecType(VideoCodec codec) {
  return codec == VideoCodec::hevc ? "hvc1" : "avc1";
}

// One compressed frame: the access unit in Annex B form (every NAL unit behind 00 00 00 01; on a
// key frame the parameter sets first), the presentation time that encode() returned for it, and
// the format's parameter sets in the same form (empty when the format has none).
struct EncodedFrame {
  Bytes data;
  bool isKey = true;
  std::uint64_t ptsMicros = 0;
  std::optional<Bytes> parameterSets;

  bool operator==(const EncodedFrame&) const = default;
};

}  // namespace tessaranth
