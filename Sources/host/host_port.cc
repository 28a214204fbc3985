/*
 * Turns the environment's text into a port number once per process, falling back to the default
 * instead of reporting bad text.
 */
#include "host/host_port.h"

#include <cstdlib>
#include <string_view>

namespace tessaranth::HostPort {

std::uint16_t current() {
  static const std::uint16_t port = from(std::getenv("TESSARANTH_PORT"));
  return port;
}

std::uint16_t from(const char* value) {
  if (value == nullptr) return kDefault;
  std::string_view text(value);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches a lone sign as well as empty text.
  if (text.empty()) return kDefault;
  std::uint32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefault;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after every digit, so number peaks at 655359 (65535 * 10 + 9) and cannot wrap,
    // however long the text.
    if (number > 65535) return kDefault;
  }
  // An unsigned reading accepts a minus sign only in front of zero.
  if (negative && number != 0) return kDefault;
  return static_cast<std::uint16_t>(number);
}

}  // namespace tessaranth::HostPort
