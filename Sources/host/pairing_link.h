#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/bytes.h"

namespace tessaranth::PairingLink {

// What the pairing link carries, for `pairingURI`.
struct Contents {
  Bytes hostId;                        // the pairing store's 16-byte host identity
  std::string hostName;                // `hostName`
  std::uint16_t port = 0;              // the port actually listened on
  std::vector<std::string> addresses;  // the published addresses, in order
  std::string networkHostName;         // Avahi's host name ("name.local"), else gethostname()
  std::string code;                    // the published pairing code
};

// "tessaranth://pair?v=1&id=…&n=…&p=…&a=…&c=…": the six items always present and in this
// order; "a" is the addresses followed by the network host name (left out when empty), joined
// by ",". Values are percent-encoded (RFC 3986): unreserved characters and "," stay, every
// other byte becomes %XX in upper-case hex.
std::string uri(const Contents& contents);

// The encoding of one query value.
std::string encodeQueryValue(std::string_view value);

// Lower-case hex of the bytes, two digits each ("%02x").
std::string hex(ByteView bytes);

// The network host name when Avahi gives none: the kernel's host name, empty when unavailable.
std::string systemHostName();

}  // namespace tessaranth::PairingLink
