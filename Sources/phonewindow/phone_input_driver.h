#pragma once

#include <functional>
#include <string>

#include "base/executor.h"

namespace tessaranth::ui {

class PhoneFrameView;

// Drives the phone window without a mouse or keyboard, for tests and scripts: each line from the
// phone command pipe becomes synthesised pointer, wheel and key input handed to the frame view's
// own handlers (so a scripted tap travels the road of a real click), or a direct phone message,
// window action, hover change or a log line of the frame's geometry. A "drag" glides in 8 ms
// steps on one re-armed timer that schedules only the next step, so any duration runs in full at
// a constant cost. Values beyond what a command can carry (a duration that is not finite or too
// long for the step timer, a point too far for a window coordinate, a scroll beyond 32 bits, a
// key code outside 0...65535) are refused with a "bad value" line (ui/debug_numbers.h). A scripted
// drag by the frame moves the window itself: the window manager's move follows only X's pointer.
//
// GUI thread (the main queue) only; later steps hold the view weakly and stop once it is gone.
class PhoneInputDriver {
 public:
  static constexpr Duration kTapRelease = std::chrono::milliseconds(60);

  using LogLine = std::function<void(const std::string& line)>;
  // `log`: where the command's lines go; empty: the program's log.
  PhoneInputDriver(PhoneFrameView& view, Executor& main, LogLine log = {});

  void run(const std::string& line);

 private:
  PhoneFrameView& view_;
  Executor& main_;
  LogLine log_;
};

}  // namespace tessaranth::ui
