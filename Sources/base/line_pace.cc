/*
 * Lets up to kBurst lines through per window of kQuiet; beyond that it counts lines and keeps only
 * the latest. An empty result means nothing to say now.
 */
#include "base/line_pace.h"

#include <utility>

namespace tessaranth {

std::string LinePace::pass(std::string line, MonoTime now) {
  if (!started_ || now - windowStart_ >= kQuiet) {
    started_ = true;
    windowStart_ = now;
    said_ = 0;
  }
  if (said_ >= kBurst) {
    ++held_;
    lastHeld_ = std::move(line);
    return {};
  }
  ++said_;
  // Three held lines turn the next passing line "x" into "x (3 more)".
  if (held_ > 0) {
    line += " (" + std::to_string(held_) + " more)";
    held_ = 0;
    lastHeld_.clear();
  }
  return line;
}

std::optional<MonoTime> LinePace::heldUntil() const {
  if (held_ == 0) return std::nullopt;
  return windowStart_ + kQuiet;
}

std::string LinePace::flush(MonoTime now) {
  if (held_ == 0 || now - windowStart_ < kQuiet) return {};
  std::string line = release();
  started_ = true;
  windowStart_ = now;
  // The flushed line counts towards the new window's burst.
  said_ = 1;
  return line;
}

std::string LinePace::release() {
  if (held_ == 0) return {};
  std::string line = std::move(lastHeld_);
  // The line shown is itself one of those held: three held give "(2 more)".
  if (held_ > 1) line += " (" + std::to_string(held_ - 1) + " more)";
  held_ = 0;
  lastHeld_.clear();
  return line;
}

}  // namespace tessaranth
