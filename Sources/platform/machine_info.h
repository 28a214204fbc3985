#pragma once

#include <cstdint>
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

// The value of `key` in a file of shell-like assignments, as machine-info(5) and os-release(5)
// write them: unquoted ("..." with backslash escapes, '...' as written); the last assignment
// counts; lines beginning "#" or ";" are comments. Nothing when the key is absent or empty.
std::optional<std::string> assignmentIn(std::string_view contents, std::string_view key);
// The pretty host name that the user gave the machine: PRETTY_HOSTNAME of machine-info(5).
std::optional<std::string> prettyHostNameIn(std::string_view contents);
// prettyHostNameIn of the file (its first 64 KiB); nothing when it cannot be read. Any thread.
std::optional<std::string> prettyHostName(const std::filesystem::path& file = "/etc/machine-info");
// The kernel's host name (gethostname); nothing when it fails or is empty.
std::optional<std::string> systemHostName();

// The system's name for people: PRETTY_NAME of "<root>/etc/os-release", or of
// "<root>/usr/lib/os-release" when the first cannot be read (os-release(5)); nothing when neither
// can be read or the one read has no such value. Any thread.
std::optional<std::string> osPrettyName(const std::filesystem::path& root = "/");

// The processor's name: the first non-empty "model name" of a cpuinfo text, trimmed; nothing
// without one (ARM kernels name no model).
std::optional<std::string> cpuModelNameIn(std::string_view cpuinfo);
// cpuModelNameIn of "<proc>/cpuinfo" (its first 256 KiB). Any thread.
std::optional<std::string> cpuModelName(const std::filesystem::path& proc = "/proc");

// The boot time in seconds since 1970: the "btime" line of a /proc/stat text; nothing without a
// line that holds exactly one whole number of 0 or more.
std::optional<std::int64_t> bootTimeIn(std::string_view stat);
// bootTimeIn of "<proc>/stat" (its first MiB). Any thread.
std::optional<std::int64_t> bootTime(const std::filesystem::path& proc = "/proc");

// The running kernel's release (uname); nothing when it fails or is empty.
std::optional<std::string> kernelRelease();

}  // namespace tessaranth
