#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessaranth {

// The desktop a Linux host names to its peers: the first element of XDG_CURRENT_DESKTOP
// ("ubuntu:GNOME" gives "ubuntu"), lower-cased; nothing when the value is absent or its first
// element is empty. `value` is the variable's text, nullptr when it is unset.
std::optional<std::string> desktopName(const char* value);
// desktopName of this process's environment.
std::optional<std::string> currentDesktop();

// The machine's model as the firmware names it ("<root>/product_name", trimmed); nothing when
// the file is missing or blank. Reads a file; any thread.
std::optional<std::string> modelName(const std::filesystem::path& root = "/sys/class/dmi/id");

}  // namespace tessaranth
