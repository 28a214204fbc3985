/*
 * Opens the attribute anew on each call, so values are current; an empty file gives an empty
 * string, while a failed open gives nothing.
 */
#include "platform/sysfs_attribute.h"

#include <fstream>

namespace tessaranth {

std::optional<std::string> sysfsAttribute(const std::filesystem::path& dir, const char* name) {
  std::ifstream file(dir / name);
  if (!file) return std::nullopt;
  std::string line;
  std::getline(file, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                           line.back() == '\n')) {
    line.pop_back();
  }
  return line;
}

}  // namespace tessaranth
