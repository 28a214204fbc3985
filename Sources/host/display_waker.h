#pragma once

#include <memory>

#include "base/executor.h"
#include "platform/user_activity.h"

namespace tessaranth {

// HostServices.wakeDisplay() for the host controller: callable from any session's queue; hops
// to the main queue and declares user activity there, anew on every call.
class DisplayWaker {
 public:
  // A null activity (no X display) makes every call a no-op.
  DisplayWaker(Executor& mainQueue, std::shared_ptr<UserActivity> activity);

  void wakeDisplay();

 private:
  Executor& main_;
  std::shared_ptr<UserActivity> activity_;
};

}  // namespace tessaranth
