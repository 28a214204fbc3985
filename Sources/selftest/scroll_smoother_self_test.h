#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "base/executor.h"
#include "selftest/self_test.h"
#include "session/scroll_smoother.h"

namespace tessaranth {

// The scroll smoother's group of the self-test: four scripted scenarios in real time (a gesture
// whose records come in bursts, a fling that a new touch stops, an older phone's own momentum,
// wheel notches), each judged on what the smoother posted and when. The smoother runs on its own
// queue "selftest.scroll"; the group waits on it before it judges a scenario. Takes the runner's
// scroll-smoother callback; nothing outlives the run.
namespace ScrollSmootherSelfTest {

// The fixed waits between records and after each scenario.
inline constexpr Duration kPauses = std::chrono::milliseconds(1320);

// The smoother as the group drives it, on the queue it was made with: every call is made on
// that queue.
class SmootherUnderTest {
 public:
  virtual ~SmootherUnderTest() = default;
  virtual void receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) = 0;
  // Ends what runs and cancels its timer.
  virtual void finish() = 0;
};
using SmootherFactory =
    std::function<std::unique_ptr<SmootherUnderTest>(Executor& queue, ScrollSmoother::Sink post)>;
// The host's ScrollSmoother.
SmootherFactory product();

void run(const Check& check, const SmootherFactory& make = product());

}  // namespace ScrollSmootherSelfTest
}  // namespace tessaranth
