#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/picture_sink.h"

namespace tessaranth::test {

// A picture sink that behaves as a window's: it keeps the latest picture waiting to be drawn
// (replacing one not yet drawn) and the one drawn last, until draw() or the next draw lets it go.
// Every present is counted and checked against what it holds: a feed must never hand it a
// buffer it still holds. Thread-safe; tests wait for presents with waitFor().
class RecordingPictureSink final : public PictureSink {
 public:
  explicit RecordingPictureSink(ScreenSize size = {}) : width_(size.width), height_(size.height) {}

  ScreenSize wantedSize() const override { return {width_.load(), height_.load()}; }
  void present(std::shared_ptr<const ScreenPicture> picture) override;

  void setWantedSize(ScreenSize size);
  // Draws the waiting picture: it becomes the drawn one and the previous drawn one is let go.
  void draw();

  // Waits (up to 60 s) until `presents` pictures (nullptr included) have been presented.
  bool waitFor(std::size_t presents);
  std::size_t presents() const;
  // The newest picture presented (waiting or drawn), nullptr when none or removed.
  std::shared_ptr<const ScreenPicture> latest() const;
  // Presents of a buffer the sink still held (a fault of the feed).
  std::size_t aliased() const;
  // Every picture address presented, in order.
  std::vector<const ScreenPicture*> addresses() const;

 private:
  std::atomic<int> width_;
  std::atomic<int> height_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const ScreenPicture> waiting_;
  std::shared_ptr<const ScreenPicture> drawn_;
  std::shared_ptr<const ScreenPicture> latest_;
  std::size_t presents_ = 0;
  std::size_t aliased_ = 0;
  std::vector<const ScreenPicture*> addresses_;
};

}  // namespace tessaranth::test
