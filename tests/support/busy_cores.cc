#include "support/busy_cores.h"

#include <algorithm>

namespace tessaranth::test {

BusyCores::BusyCores(int threads) {
  try {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        // A counter the optimiser must keep, so the loop stays a loop of work.
        volatile unsigned spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) spins = spins + 1;
      });
    }
  } catch (...) {
    stopAll();  // a thread that could not start leaves none spinning behind
    throw;
  }
}

BusyCores::~BusyCores() { stopAll(); }

void BusyCores::stopAll() {
  stop_ = true;
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

int BusyCores::twicePerCore() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::min(2 * cores, 64);
}

}  // namespace tessaranth::test
