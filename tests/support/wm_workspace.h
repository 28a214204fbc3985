#pragma once

#include <filesystem>
#include <memory>

#include "platform/desktop_workspace.h"
#include "platform/x_desktop_layer.h"

namespace tessaranth::test {

// The window-manager test display's desktop layer (EWMH); throws std::runtime_error with the X
// layer's sentence when it cannot be had.
std::shared_ptr<XDesktopLayer> wmDesktopLayer();

// A workspace over `layer` that reads desktop entries from the folder `applications` only and
// never lists this process. It reads the server on a queue of its own; tests wait for its first
// snapshot that sees the window manager.
std::shared_ptr<DesktopWorkspace> wmWorkspace(std::shared_ptr<XDesktopLayer> layer,
                                              const std::filesystem::path& applications);

}  // namespace tessaranth::test
