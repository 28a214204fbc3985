/*
 * Splits a datagram by moving rest_ past one message per next() call, handing out bodies that view
 * the caller's buffer and share its lifetime.
 */
#include "platform/netlink_messages.h"

#include <linux/netlink.h>

#include <algorithm>

namespace tessaranth {

std::optional<NetlinkMessage> NetlinkMessages::next() {
  const auto header = fixed<nlmsghdr>(rest_);
  if (!header) return std::nullopt;
  // The length counts the header itself, so a smaller value would make the body size below wrap
  // around.
  if (header->nlmsg_len < NLMSG_HDRLEN || header->nlmsg_len > rest_.size()) {
    malformed_ = true;
    rest_ = {};
    return std::nullopt;
  }
  NetlinkMessage message;
  message.type = header->nlmsg_type;
  message.flags = header->nlmsg_flags;
  message.sequence = header->nlmsg_seq;
  message.port = header->nlmsg_pid;
  message.body = rest_.subspan(NLMSG_HDRLEN, header->nlmsg_len - NLMSG_HDRLEN);
  // The clamp allows a final message whose padding was not sent.
  rest_ = rest_.subspan(std::min<std::size_t>(NLMSG_ALIGN(header->nlmsg_len), rest_.size()));
  return message;
}

std::optional<std::span<const std::uint8_t>> NetlinkMessages::attributesAfter(
    std::span<const std::uint8_t> body, std::size_t size) {
  // A structure of 6 bytes puts the attributes at offset 8. A body of exactly that size gives an
  // empty span, not nothing.
  const std::size_t offset = NLMSG_ALIGN(size);
  if (body.size() < offset) return std::nullopt;
  return body.subspan(offset);
}

}  // namespace tessaranth
