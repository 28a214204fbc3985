#pragma once

#include <filesystem>
#include <memory>

#include "platform/desktop_workspace.h"
#include "platform/x_desktop_layer.h"

namespace tessaranth::test {

// The window-manager test display's desktop layer (EWMH); throws std::runtime_error with the X
// layer's sentence when it cannot be had.
std::shared_ptr<XDesktopLayer> wmDesktopLayer();

// Makes the first desktop current and waits until `layer` has read so: other tests on the display
// may leave another one current, and every test that looks at desktops starts on the first. False
// when the window manager is not read in time, refuses or never switches.
bool showFirstDesktop(XDesktopLayer& layer);

// A workspace over `layer` that reads desktop entries from the folder `applications` only and
// never lists this process. It reads the server on a queue of its own; tests wait for its first
// snapshot that sees the window manager.
std::shared_ptr<DesktopWorkspace> wmWorkspace(std::shared_ptr<XDesktopLayer> layer,
                                              const std::filesystem::path& applications);

}  // namespace tessaranth::test
