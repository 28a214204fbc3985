/*
 * Steps through length-prefixed attributes by shrinking rest_ from the front, so each next()
 * depends on the one before it. The returned values are views into the caller's bytes and must not
 * outlive them. The static readers turn such a view into a number or text, checking its length
 * first.
 */
#include "platform/netlink_attributes.h"

#include <linux/netlink.h>

#include <algorithm>
#include <cstring>

namespace tessaranth {
namespace {

template <typename T>
std::optional<T> scalar(std::span<const std::uint8_t> value) {
  // Only a short payload is refused; bytes beyond the value's size are ignored. The copy avoids
  // reading through a possibly misaligned pointer.
  if (value.size() < sizeof(T)) return std::nullopt;
  T out;
  std::memcpy(&out, value.data(), sizeof out);
  return out;
}

}  // namespace

std::optional<NetlinkAttribute> NetlinkAttributes::next() {
  if (rest_.size() < NLA_HDRLEN) return std::nullopt;
  nlattr header;
  std::memcpy(&header, rest_.data(), sizeof header);
  // A length of 0 would otherwise never advance the walk, and one beyond rest_ would read past the
  // buffer. Emptying rest_ makes every later call return nothing.
  if (header.nla_len < NLA_HDRLEN || header.nla_len > rest_.size()) {
    malformed_ = true;
    rest_ = {};
    return std::nullopt;
  }
  NetlinkAttribute attribute;
  attribute.type = header.nla_type & NLA_TYPE_MASK;
  attribute.nested = (header.nla_type & NLA_F_NESTED) != 0;
  attribute.value = rest_.subspan(NLA_HDRLEN, header.nla_len - NLA_HDRLEN);
  // The last attribute may come without its padding: with length 5 and 5 bytes left, the aligned
  // step of 8 is cut to 5, since subspan() must not start past the end.
  rest_ = rest_.subspan(std::min<std::size_t>(NLA_ALIGN(header.nla_len), rest_.size()));
  return attribute;
}

std::optional<std::span<const std::uint8_t>> NetlinkAttributes::find(
    std::span<const std::uint8_t> bytes, std::uint16_t type) {
  // The walker is local, so the caller cannot tell a missing attribute from a walk cut short by a
  // malformed one.
  NetlinkAttributes walk(bytes);
  while (const auto attribute = walk.next()) {
    if (attribute->type == type) return attribute->value;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> NetlinkAttributes::u8(std::span<const std::uint8_t> value) {
  return scalar<std::uint8_t>(value);
}

std::optional<std::uint16_t> NetlinkAttributes::u16(std::span<const std::uint8_t> value) {
  return scalar<std::uint16_t>(value);
}

std::optional<std::uint32_t> NetlinkAttributes::u32(std::span<const std::uint8_t> value) {
  return scalar<std::uint32_t>(value);
}

std::string NetlinkAttributes::text(std::span<const std::uint8_t> value) {
  const auto end = std::find(value.begin(), value.end(), std::uint8_t{0});
  return std::string(value.begin(), end);
}

}  // namespace tessaranth
