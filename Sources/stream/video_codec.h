#pragma once

#include <cstdint>
#include <string_view>

#include "wire/bytes.h"

namespace tessaranth {

// The encoder's codec; the value is the codec byte of VIDEO_CONFIG.
enum class VideoCodec : std::uint8_t { h264 = 1, hevc = 2 };

// "H.264" or "HEVC", as the statistics and the perf line name them.
constexpr std::string_view displayName(VideoCodec codec) {
  return codec == VideoCodec::hevc ? "HEVC" : "H.264";
}

// One compressed picture from the encoder.
struct EncodedFrame {
  Bytes data;  // Annex B
  bool isKey = false;
  std::uint64_t ptsMicros = 0;  // the host clock's microseconds at submission
  Bytes parameterSets;          // SPS and PPS (with VPS for HEVC) in Annex B; empty when none
};

}  // namespace tessaranth
