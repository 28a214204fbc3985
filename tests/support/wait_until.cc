/*
 * Polls a condition on the real steady clock, asking it before the deadline is looked at, so even
 * a zero timeout gives it one try.
 */
#include "support/wait_until.h"

#include <thread>

namespace tessaranth::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace tessaranth::test
