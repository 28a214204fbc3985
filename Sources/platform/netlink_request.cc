/*
 * Assembles a request by appending to one byte vector, in the order the calls are made, so the
 * fixed structure must be added before any attribute. The header's length stays 0 until bytes()
 * writes it into a copy, which leaves the builder free to be extended afterwards.
 */
#include "platform/netlink_request.h"

#include <linux/netlink.h>

#include <cstring>

namespace tessaranth {

NetlinkRequest::NetlinkRequest(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence) {
  nlmsghdr header{};
  header.nlmsg_type = type;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  append(&header, sizeof header);
}

NetlinkRequest& NetlinkRequest::fixed(const void* data, std::size_t size) {
  append(data, size);
  pad();
  return *this;
}

NetlinkRequest& NetlinkRequest::attribute(std::uint16_t type, std::span<const std::uint8_t> value) {
  nlattr header{};
  // The length covers header and value but not the padding: a 5-byte value gives 9, while the
  // buffer grows by 12.
  header.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + value.size());
  header.nla_type = type;
  append(&header, sizeof header);
  append(value.data(), value.size());
  pad();
  return *this;
}

NetlinkRequest& NetlinkRequest::u32(std::uint16_t type, std::uint32_t value) {
  std::uint8_t raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  return attribute(type, raw);
}

NetlinkRequest& NetlinkRequest::text(std::uint16_t type, std::string_view value) {
  std::vector<std::uint8_t> raw(value.begin(), value.end());
  raw.push_back(0);
  return attribute(type, raw);
}

std::vector<std::uint8_t> NetlinkRequest::bytes() const {
  std::vector<std::uint8_t> out = bytes_;
  const auto length = static_cast<std::uint32_t>(out.size());
  // The total length is the first field of nlmsghdr, hence the copy to offset 0.
  std::memcpy(out.data(), &length, sizeof length);
  return out;
}

// Grow, then copy: GCC 12 misreads vector::insert at the end of an empty vector as a write past
// the new buffer.
void NetlinkRequest::append(const void* data, std::size_t size) {
  const std::size_t end = bytes_.size();
  bytes_.resize(end + size);
  // An empty value may have a null data pointer, which memcpy must not receive even for size 0.
  if (size > 0) std::memcpy(bytes_.data() + end, data, size);
}

// Aligning the whole buffer is enough because every piece starts at an aligned offset.
void NetlinkRequest::pad() { bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0); }

}  // namespace tessaranth
