/*
 * Gives tests the real desktop layer of the window-manager display, a known desktop to start from,
 * and a workspace that reads its applications from the test's own folder.
 */
#include "support/wm_workspace.h"

#include <unistd.h>

#include <stdexcept>
#include <variant>

#include "base/serial_queue.h"
#include "platform/application_folders.h"
#include "platform/proc_folder.h"
#include "support/test_display.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {

std::shared_ptr<XDesktopLayer> wmDesktopLayer() {
  auto opened = XDesktopLayer::open(testWmDisplay(), nullptr);
  // open() returns either the layer or the reason there is none; the reason becomes the
  // exception's text.
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error(failure->message());
  }
  return std::get<std::shared_ptr<XDesktopLayer>>(opened);
}

bool showFirstDesktop(XDesktopLayer& layer) {
  // The lambda fetches the model again at every poll, because a model kept from before would not
  // show the change being waited for.
  if (!XWindowProbe::waitFor([&] { return layer.model()->windowManager; })) return false;
  if (layer.model()->currentDesktop == 0u) return true;
  // An accepted request is not yet a switch, hence the second wait.
  return layer.showDesktop(0) &&
         XWindowProbe::waitFor([&] { return layer.model()->currentDesktop == 0u; });
}

std::shared_ptr<DesktopWorkspace> wmWorkspace(std::shared_ptr<XDesktopLayer> layer,
                                              const std::filesystem::path& applications) {
  return std::make_shared<DesktopWorkspace>(
      std::move(layer), SerialQueue::make("tessaranth.workspace"),
      DesktopWorkspace::Sources{ProcFolder(),
                                ApplicationFolders({applications}),
                                {},
                                static_cast<std::int32_t>(::getpid())});
}

}  // namespace tessaranth::test
