#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/executor.h"
#include "platform/x_connection.h"
#include "session/app_window_locator.h"
#include "stream/pipeline_displays.h"

namespace tessaranth {

// The app window locator on X11: the displays a peer may pick come from the host's displays
// (without the virtual display), an app's front window from EWMH (X11Displays::frontWindow: the
// topmost viewable, unminimized normal-layer client of the process, at least 50 x 50), and the
// display that holds a frame from the active RandR outputs (DisplayList::displayFor). Keeps no
// state of its own; the look-ups ask the X server, so they run on its own queue.
class X11AppWindowLocator final : public AppWindowLocator {
 public:
  X11AppWindowLocator(std::shared_ptr<Executor> queue, std::shared_ptr<PipelineDisplays> displays,
                      std::shared_ptr<XConnection> connection);

  Executor& queue() override { return *queue_; }
  std::vector<DisplayId> pickableDisplays() override;
  std::optional<Frame> frontWindow(std::int32_t pid) override;
  std::optional<Frame> windowFrame(std::uint32_t window) override;
  // Only the displays of `among` that are still active count.
  std::optional<DisplayId> displayFor(const Frame& frame,
                                      const std::vector<DisplayId>& among) override;

 private:
  std::shared_ptr<Executor> queue_;
  std::shared_ptr<PipelineDisplays> displays_;
  std::shared_ptr<XConnection> connection_;
};

}  // namespace tessaranth
