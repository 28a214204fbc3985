#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/executor.h"
#include "platform/monitor.h"

namespace tessaranth {

// Where an application's front window lies, so that a session can move its stream there after the
// apps service acted on the application. The stream subsystem implements it over the display
// controller and the X window list; the look-ups ask the X server, so they run on the locator's
// own queue, never on a session's.
class AppWindowLocator {
 public:
  // A window's frame in root coordinates (one point is one pixel on X11).
  struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Frame&) const = default;
  };
  virtual ~AppWindowLocator() = default;

  // The queue the look-ups below run on.
  virtual Executor& queue() = 0;
  // The displays a stream may show, without the host's own virtual display.
  virtual std::vector<DisplayId> pickableDisplays() = 0;
  // The frame of the front window of process `pid`; nothing when it has none.
  virtual std::optional<Frame> frontWindow(std::int32_t pid) = 0;
  // The frame of window `window` by its window system number; nothing when there is no such
  // window. A locator that knows only applications answers nothing.
  virtual std::optional<Frame> windowFrame(std::uint32_t /*window*/) { return std::nullopt; }
  // The display among `among` that holds `frame`; nothing when none does.
  virtual std::optional<DisplayId> displayFor(const Frame& frame,
                                              const std::vector<DisplayId>& among) = 0;
};

}  // namespace tessaranth
