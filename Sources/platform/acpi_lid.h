#pragma once

#include <filesystem>
#include <optional>

namespace tessaranth {

// The lid switch as ACPI reports it in "<root>/<LID>/state" ("state:      closed"): true when
// any lid reads closed, false when one reads open and none closed, nothing when there is no lid
// to read. Reads files only; any thread.
std::optional<bool> acpiLidClosed(const std::filesystem::path& root = "/proc/acpi/button/lid");

}  // namespace tessaranth
