#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessaranth::test {

// Decodes Annex B access units with FFmpeg's own decoders, so encoder tests check real
// bitstreams. One decoded picture as planar luma plus the two chroma planes, tightly packed.
class VideoDecoderProbe {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    bool key = false;
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> cb;
    std::vector<std::uint8_t> cr;
    int colorPrimaries = 0;
    int transfer = 0;
    int matrix = 0;
    bool fullRange = false;
  };

  explicit VideoDecoderProbe(bool hevc);
  ~VideoDecoderProbe();
  VideoDecoderProbe(const VideoDecoderProbe&) = delete;
  VideoDecoderProbe& operator=(const VideoDecoderProbe&) = delete;

  // Feeds one access unit; the picture it gives back, if any. Without `planes` the picture's
  // planes stay empty: a benchmark's peer that only counts pictures copies no 3 MB a frame into
  // memory it has to fault in.
  std::optional<Picture> decode(const std::vector<std::uint8_t>& accessUnit, bool planes = true);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth::test
