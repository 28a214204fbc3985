#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace tessaranth::ui {

// The click count of a button press, counted here because Qt reports no count above a double
// click: a press of the same button within the double-click interval of the previous press and
// within the double-click distance of it counts one more, up to 255; anything else starts at 1.
// GUI thread.
class ClickCounter {
 public:
  // `interval` and `distance` (Manhattan, in view points) as the platform's style hints say.
  ClickCounter(Duration interval, double distance) : interval_(interval), distance_(distance) {}

  int press(std::uint8_t button, double x, double y, MonoTime at);
  void reset() { last_.reset(); }

 private:
  struct Press {
    std::uint8_t button;
    double x;
    double y;
    MonoTime at;
    int count;
  };

  const Duration interval_;
  const double distance_;
  std::optional<Press> last_;
};

}  // namespace tessaranth::ui
