#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

#include "base/clock.h"

namespace tessaranth {

// Where a link's key records meet the key pace (InputBacklog::kKeyInterval). Keys that come
// faster than it wait in the backlog and then in TCP, which holds the sender back: a burst of
// typing loses nothing. A peer that goes on sending keys faster than any keyboard types, for
// longer than InputBacklog::kKeyOverflow, would have the host type what waits in its socket
// buffers for minutes after it stopped (megabytes of key records at 500 a second), with its
// pointer and clicks waiting behind them. So once the backlog says its keys overflow, the link's
// key presses are dropped as they are read, and the link is read on at full speed; the flood ends
// once a second brings no more key records than the pace lets go. A release always goes when its
// key was pressed, and is dropped with its press otherwise, so no key stays down and none is let
// go of that was never pressed.
// On the session's queue.
class KeyFloodGate {
 public:
  // A flood ends after a whole second in which at most this many key records came.
  static constexpr std::size_t kPaceRecords = 500;
  static constexpr Duration kWindow = std::chrono::seconds(1);

  enum class Verdict { apply, drop, dropFirst };
  // One key record: `down` for a press or a repeat. `overflowing`: the backlog's
  // keysOverflowing(). dropFirst: dropped, and the first of a flood (the caller says so once).
  Verdict judge(std::uint16_t code, bool down, MonoTime now, bool overflowing);
  bool flooding() const { return flooding_; }
  // Once: the flood has ended (judge() saw its end) and its count is to be told.
  std::optional<std::uint64_t> takeEnded();

 private:
  bool flooding_ = false;
  std::uint64_t dropped_ = 0;  // in the flood under way
  std::optional<std::uint64_t> ended_;
  std::set<std::uint16_t> held_;            // pressed through the gate, not released yet
  std::set<std::uint16_t> droppedPresses_;  // their press dropped, their release to come
  std::optional<MonoTime> windowStart_;
  std::size_t windowRecords_ = 0;
};

}  // namespace tessaranth
