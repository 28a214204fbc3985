#pragma once

namespace tessaranth {

// Tells the desktop that the local user is active: wakes a sleeping display and restarts the
// idle countdown. Called on the main queue.
class UserActivity {
 public:
  virtual ~UserActivity() = default;
  virtual void declare() = 0;
};

}  // namespace tessaranth
