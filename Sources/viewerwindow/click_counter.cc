/*
 * Counts clicks by comparing each press only with the one before it, so a quick run may drift
 * across the view step by step.
 */
#include "viewerwindow/click_counter.h"

#include <algorithm>
#include <cmath>

namespace tessaranth::ui {

int ClickCounter::press(std::uint8_t button, double x, double y, MonoTime at) {
  int count = 1;
  if (last_ && last_->button == button && at - last_->at <= interval_ &&
      std::abs(x - last_->x) + std::abs(y - last_->y) <= distance_) {
    count = std::min(last_->count + 1, 255);
  }
  last_ = Press{button, x, y, at, count};
  return count;
}

}  // namespace tessaranth::ui
