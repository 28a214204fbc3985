/*
 * Splits TXT entries into key and value pairs, keeping their order and repeated keys.
 */
#include "platform/service_browser.h"

namespace tessaranth {

std::vector<std::pair<std::string, std::string>> ServiceInstance::pairsFrom(
    const std::vector<std::string>& entries) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& entry : entries) {
    // The first "=" splits: "a=b=c" gives "a" and "b=c", "a=" an empty value.
    const auto equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    pairs.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return pairs;
}

}  // namespace tessaranth
