#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tessaranth {

// One attribute of a netlink message: its type without the nesting and byte-order flags, whether
// the sender marked it nested, and its payload without the padding.
struct NetlinkAttribute {
  std::uint16_t type = 0;
  bool nested = false;
  std::span<const std::uint8_t> value;
};

// Walks the attributes (length, type, payload, padding to four bytes) that follow a netlink
// message's fixed header or fill a nested attribute, for rtnetlink and generic netlink alike.
// Kernel messages are outside input: the walk ends at the first attribute whose length is below
// its own header or runs past the bytes, and says so; what came before stays usable. Views only,
// no copies; any thread.
class NetlinkAttributes {
 public:
  explicit NetlinkAttributes(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  // The next well-formed attribute; nothing at the end or at the first malformed one. Fewer
  // than four bytes left after an attribute are its padding, not an error.
  std::optional<NetlinkAttribute> next();
  // The walk stopped at bytes that do not form an attribute.
  bool malformed() const { return malformed_; }

  // The payload of the first attribute of `type` before the end or the first malformed one.
  static std::optional<std::span<const std::uint8_t>> find(std::span<const std::uint8_t> bytes,
                                                           std::uint16_t type);

  // Payloads in the host's byte order, as netlink sends them; nothing when the payload is
  // shorter than the value.
  static std::optional<std::uint8_t> u8(std::span<const std::uint8_t> value);
  static std::optional<std::uint16_t> u16(std::span<const std::uint8_t> value);
  static std::optional<std::uint32_t> u32(std::span<const std::uint8_t> value);
  // A text payload up to its first zero byte.
  static std::string text(std::span<const std::uint8_t> value);

 private:
  std::span<const std::uint8_t> rest_;
  bool malformed_ = false;
};

}  // namespace tessaranth
