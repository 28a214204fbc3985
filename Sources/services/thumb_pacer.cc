/*
 * Refills a token balance by elapsed time, so a debt is paid off before spending resumes.
 */
#include "services/thumb_pacer.h"

#include <algorithm>

namespace tessaranth {

bool ThumbPacer::refill(MonoTime now, double rate, double capacity) {
  if (!last_) {
    tokens_ = capacity;
  } else {
    const double elapsed = std::max(toSeconds(now - *last_), 0.0);
    // At rate 2, a balance of -0.5 becomes 0.5 after half a second.
    tokens_ = std::min(capacity, tokens_ + rate * elapsed);
  }
  last_ = now;
  return tokens_ > 0;
}

}  // namespace tessaranth
