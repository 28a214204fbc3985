#pragma once

#include <memory>

#include "platform/user_activity.h"
#include "platform/x_connection.h"

namespace tessaranth {

// User activity on X11: resets the X screen saver (as a key press would) and, when the server
// has DPMS enabled, forces the monitor's power level on. Main queue.
class XUserActivity final : public UserActivity {
 public:
  explicit XUserActivity(std::unique_ptr<XConnection> connection);
  // On the session's display; nothing when there is none (Wayland, no X server).
  static std::shared_ptr<XUserActivity> openSession();

  void declare() override;

 private:
  std::unique_ptr<XConnection> x_;
};

}  // namespace tessaranth
