/*
 * Answers the pipeline's display questions by joining the controller's decisions with the current
 * X11 outputs. target() lets the controller choose an id and then looks up that output's geometry.
 * pickable() describes the outputs, lets the controller filter them and returns the descriptions
 * of those that remain. Both read the outputs afresh on each call, so no geometry is cached here.
 */
#include "stream/pipeline_displays.h"

#include <algorithm>

#include "platform/acpi_lid.h"
#include "platform/x11_displays.h"
#include "stream/display_identity.h"
#include "stream/randr_display_platform.h"

namespace tessaranth {

// Without a `lidClosed` function the ACPI state is used; comparing with true makes an unknown
// state count as open.
ControllerDisplays::ControllerDisplays(std::shared_ptr<DisplayController> controller,
                                       std::shared_ptr<XConnection> connection,
                                       std::function<bool()> lidClosed)
    : controller_(std::move(controller)),
      connection_(std::move(connection)),
      lidClosed_(lidClosed ? std::move(lidClosed) : [] { return acpiLidClosed() == true; }) {}

Executor& ControllerDisplays::queue() { return controller_->queue(); }

std::optional<TargetDisplay> ControllerDisplays::target(DisplayMode mode,
                                                        const std::optional<Viewport>& viewport,
                                                        double uiScale,
                                                        const DisplayChoice& choice) {
  const auto id = controller_->target(mode, viewport, uiScale, choice);
  // No choice by the controller ends here, before the X server is asked for outputs.
  if (!id) return std::nullopt;
  // On X11 the current mode's pixels are the output's size in root-window points.
  for (const auto& output : X11Displays(connection_).outputs()) {
    if (output.id != *id) continue;
    const Size size{double(output.width), double(output.height)};
    return TargetDisplay{*id, size, size, Point{double(output.x), double(output.y)}};
  }
  return TargetDisplay{*id, {}, {}, {}};
}

std::vector<StreamDisplay> ControllerDisplays::pickable() {
  // This one snapshot feeds the ids, the descriptions and the online list, so all three speak of
  // the same outputs even if the arrangement changes meanwhile.
  const auto outputs = X11Displays(connection_).outputs();
  std::vector<DisplayId> ids;
  for (const auto& output : outputs) ids.push_back(output.id);
  const auto described = describe(ids, outputs);
  const auto online = RandrDisplayPlatform::onlineOf(outputs, described);
  std::vector<StreamDisplay> result;
  for (DisplayId id : DisplayController::pickable(online, lidClosed_(), controller_->virtualID())) {
    // The controller returns bare ids, so each is matched back to its description; an id without
    // one is left out.
    auto it = std::find_if(described.begin(), described.end(),
                           [&](const StreamDisplay& d) { return d.id == id; });
    if (it != described.end()) result.push_back(*it);
  }
  return result;
}

}  // namespace tessaranth
