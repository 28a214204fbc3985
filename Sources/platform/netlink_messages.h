#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace tessaranth {

// One message of a netlink datagram: the header's fields and the body after the header, up to
// the message's own length.
struct NetlinkMessage {
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  std::uint32_t sequence = 0;
  std::uint32_t port = 0;
  std::span<const std::uint8_t> body;
};

// Walks the messages of one netlink datagram, as the kernel packs them (each aligned to four
// bytes). The datagram is outside input: the walk ends at the first message whose length is
// below its header or runs past the datagram, and says so; what came before stays usable. Also
// the reads of the fixed structures that open a message's body. Views only; any thread.
class NetlinkMessages {
 public:
  explicit NetlinkMessages(std::span<const std::uint8_t> datagram) : rest_(datagram) {}

  // The next well-formed message; nothing at the end or at the first malformed one. Fewer bytes
  // than a header after the last message are padding.
  std::optional<NetlinkMessage> next();
  bool malformed() const { return malformed_; }

  // A fixed structure from the front of `bytes` (which promise no alignment); nothing when the
  // bytes are shorter.
  template <typename T>
  static std::optional<T> fixed(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
  }
  // The attributes after a fixed structure of `size` bytes at the front of `body` (the structure
  // padded to four bytes); nothing when the body is shorter than that.
  static std::optional<std::span<const std::uint8_t>> attributesAfter(
      std::span<const std::uint8_t> body, std::size_t size);

 private:
  std::span<const std::uint8_t> rest_;
  bool malformed_ = false;
};

}  // namespace tessaranth
