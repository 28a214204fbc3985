#pragma once

#include <functional>
#include <memory>

namespace tessaranth {

// Tells its owner each time the machine has woken from sleep. Reports run on a thread of the
// source's own; the owner hops to its queue. Destroying the source stops it.
class WakeSignal {
 public:
  using Handler = std::function<void()>;

  virtual ~WakeSignal() = default;

  // Called once. A source that cannot observe the system stays silent.
  virtual void start(Handler onWake) = 0;

  // The real source: systemd-logind's PrepareForSleep(false) on the system bus.
  static std::unique_ptr<WakeSignal> system();
};

}  // namespace tessaranth
