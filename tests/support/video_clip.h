#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/picture_sink.h"
#include "platform/video_decoder.h"
#include "stream/video_codec.h"
#include "wire/bytes.h"

namespace tessaranth::test {

// A BGRX picture, rows of width × 4 bytes.
struct Bgrx {
  int width = 0;
  int height = 0;
  Bytes pixels;

  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
};

// The test picture of the video tests: four solid corner blocks (red, green, blue, white) on a
// field of soft vertical bars that move with `t`. Edges are ramps a few pixels wide, so a
// picture scaled by any filter stays close to the same picture scaled by another.
Bgrx videoPattern(int width, int height, int t);
// The colours of the corner blocks (B, G, R), top-left, top-right, bottom-left, bottom-right,
// and the centre of each block in a picture of width × height.
inline constexpr std::array<std::array<std::uint8_t, 3>, 4> kCornerColours = {
    {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}}};
std::array<std::pair<int, int>, 4> cornerCentres(int width, int height);

// `source` scaled to width × height by bilinear sampling at each pixel's centre (for halving:
// the average of each 2 × 2).
Bgrx scaled(const Bgrx& source, int width, int height);
// PSNR over B, G and R of a screen picture against a reference of the same size.
double psnr(const ScreenPicture& picture, const Bgrx& reference);
// The largest difference of a channel at (x, y) from `colour` (B, G, R).
int colourDistance(const ScreenPicture& picture, int x, int y,
                   const std::array<std::uint8_t, 3>& colour);
// Whether every pixel's alpha is 255.
bool opaque(const ScreenPicture& picture);

// Pattern frames put through the landed VideoEncoder: the sources, the access units in Annex B
// form and the parameter sets, split.
struct VideoClip {
  VideoCodec codec = VideoCodec::h264;
  int width = 0;
  int height = 0;
  std::vector<Bgrx> sources;
  std::vector<EncodedFrame> frames;
  std::vector<Bytes> parameterSets;

  bool hevc() const { return codec == VideoCodec::hevc; }
  VideoFormat format() const;
  // Frame i as the decoder layer takes it.
  CompressedSample sample(std::size_t i) const;
};

// `count` frames of the pattern (t = 0, 1, ...), encoded one at a time; the first and those in
// `keys` are key frames. `mark` draws over each source picture before it is encoded (a frame's
// coded number). Without `keepSources` the clip holds no source pictures (a long clip of large
// pictures would hold gigabytes).
VideoClip encodeClip(VideoCodec codec, int width, int height, int count, std::vector<int> keys = {},
                     int bitrate = 16'000'000,
                     const std::function<void(Bgrx& picture, int t)>& mark = {},
                     bool keepSources = true);
// The parameter sets with start codes, as the phone's configuration carries them.
Bytes annexBSets(const std::vector<Bytes>& sets);

}  // namespace tessaranth::test
