/*
 * Percent-encodes a path byte by byte into a file URI.
 */
#include "platform/file_uri.h"

namespace tessaranth {

std::string fileUri(std::string_view absolutePath) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + absolutePath.size() * 3);
  for (char c : absolutePath) {
    // Unsigned, so that a byte above 0x7F shifts to an index from 0 to 15: 0xC3 becomes "%C3"
    // instead of indexing before kDigits.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kDigits[byte >> 4];
      uri += kDigits[byte & 0x0F];
    }
  }
  return uri;
}

}  // namespace tessaranth
