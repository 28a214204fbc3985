#pragma once

#include <mutex>
#include <optional>

#include "stream/screen_capturer.h"

namespace tessaranth {

// The one place a captured picture waits between the capture queue and the pipeline's queue:
// newest picture wins, and a picture that replaces an untaken one inherits its history (the
// changed fractions add up, capped at 1, and a move stays a move). The lock is held only to swap
// the picture. Shared by the capture queue (put) and the pipeline's queue (take).
class FrameHandoff {
 public:
  using Frame = ScreenCapturer::Frame;

  // True when no picture was waiting: the caller schedules one take() on the pipeline's queue.
  bool put(Frame frame);
  std::optional<Frame> take();

 private:
  std::mutex mutex_;
  std::optional<Frame> frame_;
};

}  // namespace tessaranth
