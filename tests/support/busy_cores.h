#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace tessaranth::test {

// Keeps every core of the machine busy while it lives, as other programs on a loaded machine do:
// threads that only spin, never blocking and never yielding. They stop and are joined when the
// object goes, on every path out of a test.
class BusyCores {
 public:
  explicit BusyCores(int threads = twicePerCore());
  ~BusyCores();
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  // Two spinning threads per core (at most 64): the scheduler then gives any other thread about
  // a third of a core.
  static int twicePerCore();

 private:
  void stopAll();

  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tessaranth::test
