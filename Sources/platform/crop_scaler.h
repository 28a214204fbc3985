#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/band_pool.h"
#include "platform/pixel_buffer.h"
#include "platform/x_screen_grabber.h"

namespace tessaranth {

// Crops a rectangle out of a BGRX picture into an NV12 buffer (BT.709, video range) at the
// output's size, in horizontal bands of output rows on a few threads: a 5K screen cropped on one
// core takes longer than a frame at 60 a second. Each band reads the source rows its rows need
// and writes only its own rows, so the bands' pictures are the one-band picture byte for byte.
//
// Same size: each band converts its rows straight into the output. Another size: the colours
// are converted by convertBgrxToNv12 and the planes scaled as libyuv's ScalePlane would scale the
// converted crop (box filter down, bilinear up; the chroma split into two planes, since libyuv's
// scalers of interleaved pixels weigh neighbours 127/128 and darken a bright picture by up to two
// code values). Where ScalePlane blends rows (and filters columns), or averages boxes below one
// half, each band does it row by row with libyuv's row functions and its arithmetic, from source
// rows converted into a few cached rows: one pass over the picture's memory. ScalePlane's exact
// ratios (1/2, 3/4, 3/8, 1/4) and its other rare ways go through a converted copy of the crop,
// scaled by ScalePlane in slices of whole row groups (or a plane at a time). Either way the bytes
// are those of converting the whole crop and calling ScalePlane on each plane.
//
// The band threads (named "tessaranth.crop") are made with the first picture that needs them,
// wait without using the processor between pictures, and end with idle() or the scaler. Buffers
// are kept while the sizes stay: no allocation per picture. Used from one queue at a time, except
// cancel(), which any thread may call: a picture nobody wants any more (its stream ended) stops at
// its next band instead of holding the band threads and the capture queue to its end.

class CropScaler {
 public:
  // A picture is cut into `bands` bands, run on `threads` threads beyond the caller's.
  CropScaler(int threads = defaultThreads(), int bands = defaultBands());
  ~CropScaler();
  CropScaler(const CropScaler&) = delete;
  CropScaler& operator=(const CropScaler&) = delete;

  // False when the crop lies outside the source or the output is not NV12, and when cancel()
  // ended the picture (the output then holds only some of its rows).
  bool convert(const BgrxView& source, const XRect& crop, PixelBuffer& output);
  // Ends the picture being converted, if any: the bands not yet begun are skipped. Pictures that
  // begin later convert as usual. From any thread.
  void cancel() { cancels_.fetch_add(1, std::memory_order_release); }
  // Whether the last convert() was ended by cancel().
  bool lastCancelled() const { return lastCancelled_; }

  // Ends the band threads (nothing streams); the next picture makes them again.
  void idle();
  bool hasThreads() const { return pool_ != nullptr; }

  // One fewer than the processor's cores, at most 7.
  static int defaultThreads();
  // Two per thread and the caller, so that a core taken by someone else holds up a small band.
  static int defaultBands();

  struct PlaneScale;
  struct Scratch;

 private:
  // Runs job(band, worker) for each band unless the picture `ticket` was cancelled meanwhile.
  void runBands(int bands, std::uint64_t ticket, const auto& job);
  bool cancelled(std::uint64_t ticket) const {
    return cancels_.load(std::memory_order_acquire) != ticket;
  }
  bool scaleInBands(const std::uint8_t* pixels, int stride, const XRect& crop, PixelBuffer& output,
                    std::uint64_t ticket);
  void scaleThroughCopy(const std::uint8_t* pixels, int stride, const XRect& crop,
                        PixelBuffer& output, std::uint64_t ticket);

  int threads_;
  int bands_;
  std::unique_ptr<BandPool> pool_;
  std::unique_ptr<PlaneScale> luma_, chroma_;
  std::vector<std::unique_ptr<Scratch>> scratch_;  // one per worker
  // Through a copy: the converted crop and its chroma planes before and after scaling.
  std::unique_ptr<PixelBuffer> converted_;
  std::vector<std::uint8_t> cropU_, cropV_, outU_, outV_;
  std::atomic<std::uint64_t> cancels_{0};
  bool lastCancelled_ = false;
};

}  // namespace tessaranth
