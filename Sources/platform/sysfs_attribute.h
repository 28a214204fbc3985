#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessaranth {

// The first line of a sysfs attribute file `dir`/`name`, without trailing white space; nothing
// when it cannot be read. Any thread.
std::optional<std::string> sysfsAttribute(const std::filesystem::path& dir, const char* name);

}  // namespace tessaranth
