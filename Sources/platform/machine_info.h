#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The pretty host name that the user gave the machine: PRETTY_HOSTNAME of machine-info(5),
// unquoted ("..." with backslash escapes, '...' as written); the last assignment counts. Nothing
// when it is absent or empty.
std::optional<std::string> prettyHostNameIn(std::string_view contents);
// prettyHostNameIn of the file (its first 64 KiB); nothing when it cannot be read. Any thread.
std::optional<std::string> prettyHostName(const std::filesystem::path& file = "/etc/machine-info");
// The kernel's host name (gethostname); nothing when it fails or is empty.
std::optional<std::string> systemHostName();

}  // namespace tessaranth
