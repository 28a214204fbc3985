/*
 * Holds at most one picture between two queues, merging an untaken picture's history into its
 * replacement.
 */
#include "stream/frame_handoff.h"

#include <algorithm>

namespace tessaranth {

bool FrameHandoff::put(Frame frame) {
  std::lock_guard lock(mutex_);
  const bool wasEmpty = !frame_;
  if (frame_) {
    frame.changed = std::min(frame_->changed + frame.changed, 1.0);
    frame.moved = frame_->moved || frame.moved;
  }
  frame_ = std::move(frame);
  return wasEmpty;
}

std::optional<FrameHandoff::Frame> FrameHandoff::take() {
  std::lock_guard lock(mutex_);
  std::optional<Frame> taken = std::move(frame_);
  // A moved-from optional still counts as filled, so without this reset the next put() would
  // return false and no take() would be scheduled.
  frame_.reset();
  return taken;
}

}  // namespace tessaranth
