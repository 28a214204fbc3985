#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessaranth {

// Writes one netlink request as the kernel reads it: the header (its length filled in by
// bytes()), an optional fixed structure and attributes, each padded to four bytes. Used for the
// rtnetlink dumps and the generic-netlink questions alike. One thread.
class NetlinkRequest {
 public:
  NetlinkRequest(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence);

  // A fixed structure after the header (ifinfomsg, genlmsghdr, ...).
  NetlinkRequest& fixed(const void* data, std::size_t size);
  NetlinkRequest& attribute(std::uint16_t type, std::span<const std::uint8_t> value);
  NetlinkRequest& u32(std::uint16_t type, std::uint32_t value);
  // A text attribute with its terminating zero, as the kernel's string policies expect.
  NetlinkRequest& text(std::uint16_t type, std::string_view value);

  std::vector<std::uint8_t> bytes() const;

 private:
  void append(const void* data, std::size_t size);
  void pad();

  std::vector<std::uint8_t> bytes_;
};

}  // namespace tessaranth
