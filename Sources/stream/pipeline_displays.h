#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/executor.h"
#include "platform/x_connection.h"
#include "stream/display_controller.h"
#include "stream/display_list.h"
#include "stream/display_mode.h"
#include "stream/geometry.h"

namespace tessaranth {

// The display a re-plan settled on: its id, its size in pixels and in points (the same on X11),
// and its top-left corner in root coordinates (where the pointer is measured from).
struct TargetDisplay {
  DisplayId id = 0;
  Size native;
  Size points;
  Point origin;
  bool operator==(const TargetDisplay&) const = default;
};

// What the stream pipeline asks of the host's displays: the display to stream (decided on the
// display controller's queue, which may block for seconds while a virtual display starts) and the
// displays a peer may pick, described for the DISPLAYS message. The real one is
// ControllerDisplays; tests use a fake.
class PipelineDisplays {
 public:
  virtual ~PipelineDisplays() = default;

  // Where target() runs.
  virtual Executor& queue() = 0;
  // On queue() only: the display to capture, or nothing (no display, or one without a size).
  virtual std::optional<TargetDisplay> target(DisplayMode mode,
                                              const std::optional<Viewport>& viewport,
                                              double uiScale, const DisplayChoice& choice) = 0;
  // Any thread: the displays a peer may choose among (the virtual display left out), described,
  // in the system's order.
  virtual std::vector<StreamDisplay> pickable() = 0;
};

// The host's displays on X11: targets from the DisplayController, geometry and descriptions from
// the RandR outputs (XCB is thread-safe, so pickable() may run on a session's queue).
class ControllerDisplays final : public PipelineDisplays {
 public:
  // `lidClosed` reads the lid (only a closed lid counts); empty: the ACPI lid state.
  ControllerDisplays(std::shared_ptr<DisplayController> controller,
                     std::shared_ptr<XConnection> connection, std::function<bool()> lidClosed = {});

  Executor& queue() override;
  std::optional<TargetDisplay> target(DisplayMode mode, const std::optional<Viewport>& viewport,
                                      double uiScale, const DisplayChoice& choice) override;
  std::vector<StreamDisplay> pickable() override;

 private:
  std::shared_ptr<DisplayController> controller_;
  std::shared_ptr<XConnection> connection_;
  std::function<bool()> lidClosed_;
};

}  // namespace tessaranth
