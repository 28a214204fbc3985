#include "session/key_flood_gate.h"

#include <utility>

namespace tessaranth {

KeyFloodGate::Verdict KeyFloodGate::judge(std::uint16_t code, bool down, MonoTime now,
                                          bool overflowing) {
  if (!windowStart_ || now - *windowStart_ >= kWindow) {
    // The window before this record's is over: a flood ends when it brought no more than the
    // pace, or when a whole window since brought nothing.
    const bool quiet =
        windowStart_ && (windowRecords_ <= kPaceRecords || now - *windowStart_ >= 2 * kWindow);
    if (flooding_ && quiet) {
      flooding_ = false;
      ended_ = std::exchange(dropped_, 0);
    }
    windowStart_ = now;
    windowRecords_ = 0;
  }
  ++windowRecords_;
  bool first = false;
  if (!flooding_ && overflowing) {
    flooding_ = true;
    first = true;
  }
  if (!down) {
    if (held_.erase(code) > 0) return Verdict::apply;
    if (droppedPresses_.erase(code) > 0) {
      ++dropped_;
      return first ? Verdict::dropFirst : Verdict::drop;
    }
    return Verdict::apply;
  }
  // A repeat of a key held down is dropped in a flood too: its release still goes.
  if (!flooding_) {
    droppedPresses_.erase(code);
    held_.insert(code);
    return Verdict::apply;
  }
  if (!held_.count(code)) droppedPresses_.insert(code);
  ++dropped_;
  return first ? Verdict::dropFirst : Verdict::drop;
}

std::optional<std::uint64_t> KeyFloodGate::takeEnded() { return std::exchange(ended_, {}); }

}  // namespace tessaranth
