/*
 * Folds the state lines of the folders below the root into one answer, in which a closed lid
 * outweighs open ones.
 */
#include "platform/acpi_lid.h"

#include <fstream>
#include <string>
#include <system_error>

namespace tessaranth {

std::optional<bool> acpiLidClosed(const std::filesystem::path& root) {
  std::error_code error;
  std::optional<bool> closed;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    std::ifstream file(entry.path() / "state");
    std::string line;
    if (!file || !std::getline(file, line)) continue;
    if (line.find("closed") != std::string::npos) return true;
    // Keeps looking after an open lid, as a later one may be closed.
    if (line.find("open") != std::string::npos) closed = false;
  }
  return closed;
}

}  // namespace tessaranth
