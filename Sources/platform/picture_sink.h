#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaranth {

// One picture ready for the screen: BGRA pixels (alpha 255) in rows of `stride` bytes, at the
// size the sink asked for, with the presentation time of the frame it shows.
struct ScreenPicture {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 0;
  int stride = 0;
  std::uint64_t ptsMicros = 0;
};

// A size in device pixels.
struct ScreenSize {
  int width = 0;
  int height = 0;

  bool operator==(const ScreenSize&) const = default;
};

// Where decoded pictures go to be drawn: the phone window's picture and the viewer's video.
// A sink keeps the latest picture only: one not yet drawn is replaced by a newer one, never
// queued, and the sink lets go of a picture once a newer one has been drawn, so that a feed
// with three buffers always has one free. Called from the decoding queue, so both members are
// thread-safe: the size is kept atomically, the picture handed to the drawing thread.
class PictureSink {
 public:
  virtual ~PictureSink() = default;

  // The size pictures should be converted to; 0 × 0 while nothing can be shown.
  virtual ScreenSize wantedSize() const = 0;
  // The newest picture to draw; nullptr removes the picture shown.
  virtual void present(std::shared_ptr<const ScreenPicture> picture) = 0;
};

}  // namespace tessaranth
