#pragma once

#include <functional>
#include <memory>

#include "platform/wake_signal.h"

namespace tessaranth::test {

// System wakes decided by the test. Sources made by factory() report, on the test's thread, each
// wake() while they are started and alive.
class FakeWakeSignals {
 public:
  FakeWakeSignals();

  std::function<std::unique_ptr<WakeSignal>()> factory();

  // Tells every live, started source; false when there is none.
  bool wake();
  // Live, started sources.
  int observing() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaranth::test
