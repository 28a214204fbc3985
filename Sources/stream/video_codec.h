#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire/bytes.h"

namespace tessaranth {

// The encoder's codec; the value is the codec byte of VIDEO_CONFIG.
enum class VideoCodec : std::uint8_t { h264 = 1, hevc = 2 };

// h264 for 1, hevc for 2, nothing for any other byte.
constexpr std::optional<VideoCodec> videoCodecFromRaw(std::uint8_t raw) {
  if (raw == 1) return VideoCodec::h264;
  if (raw == 2) return VideoCodec::hevc;
  return std::nullopt;
}

// "H.264" or "HEVC", as the statistics, the perf line, log lines and errors name it.
constexpr std::string_view displayName(VideoCodec codec) {
  return codec == VideoCodec::hevc ? "HEVC" : "H.264";
}
constexpr std::string_view videoCodecName(VideoCodec codec) { return displayName(codec); }

// The codec's four-character type: "avc1" or "hvc1".
constexpr std::string_view videoCodecType(VideoCodec codec) {
  return codec == VideoCodec::hevc ? "hvc1" : "avc1";
}

// One compressed picture from the encoder.
struct EncodedFrame {
  Bytes data;  // Annex B
  bool isKey = false;
  std::uint64_t ptsMicros = 0;  // the host clock's microseconds at submission
  Bytes parameterSets;          // SPS and PPS (with VPS for HEVC) in Annex B; empty when none

  bool operator==(const EncodedFrame&) const = default;
};

}  // namespace tessaranth
