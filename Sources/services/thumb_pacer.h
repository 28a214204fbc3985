#pragma once

#include <optional>

#include "base/clock.h"

namespace tessaranth {

// A token bucket for window pictures: the service's capture budget (2 a second, 12 at most, one
// per grid capture) and each subscriber's sending pace (bytes a second by link state, 262,144 at
// most, one per payload byte). A spender refills, goes ahead while the balance is above 0, and
// then spends its whole cost, so the balance may fall below 0 by less than one cost: a picture
// larger than the balance still goes, and the next one waits for the refill. Confined to its
// owner's queue.
class ThumbPacer {
 public:
  // Refills at `now`: full on first use; otherwise by `rate` a second since the last refill (a
  // clock that went back counts as no time), at most `capacity`. Whether the spender may go
  // ahead.
  bool refill(MonoTime now, double rate, double capacity);
  void spend(double cost) { tokens_ -= cost; }

  double tokens() const { return tokens_; }
  bool used() const { return last_.has_value(); }

 private:
  double tokens_ = 0;
  std::optional<MonoTime> last_;  // the last refill; nothing: never used
};

}  // namespace tessaranth
