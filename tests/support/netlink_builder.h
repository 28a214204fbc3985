#pragma once

#include <linux/netlink.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace tessaranth::test {

using Datagram = std::vector<std::uint8_t>;

// Builds netlink messages the way the kernel lays them out: header, fixed body, attributes
// (nested ones included), each padded to four bytes. Written apart from the code under test so
// that the two do not share a mistake.
class NetlinkBuilder {
 public:
  explicit NetlinkBuilder(std::uint16_t type, std::uint16_t flags = 0, std::uint32_t sequence = 0) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    append(&header, sizeof header);
  }
  template <typename T>
  NetlinkBuilder& body(const T& value) {
    append(&value, sizeof value);
    pad();
    return *this;
  }
  NetlinkBuilder& attribute(std::uint16_t type, const void* data, std::size_t size) {
    nlattr attribute{};
    attribute.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
    attribute.nla_type = type;
    append(&attribute, sizeof attribute);
    append(data, size);
    pad();
    return *this;
  }
  NetlinkBuilder& attribute(std::uint16_t type, const std::string& text) {
    return attribute(type, text.c_str(), text.size() + 1);
  }
  NetlinkBuilder& u8(std::uint16_t type, std::uint8_t value) { return attribute(type, &value, 1); }
  NetlinkBuilder& u16(std::uint16_t type, std::uint16_t value) {
    return attribute(type, &value, 2);
  }
  NetlinkBuilder& u32(std::uint16_t type, std::uint32_t value) {
    return attribute(type, &value, 4);
  }
  NetlinkBuilder& flag(std::uint16_t type) { return attribute(type, nullptr, 0); }
  // Opens a nested attribute (marked nested, as the kernel marks them); close it with end().
  NetlinkBuilder& nest(std::uint16_t type) {
    open_.push_back(bytes_.size());
    nlattr attribute{};
    attribute.nla_type = static_cast<std::uint16_t>(type | NLA_F_NESTED);
    append(&attribute, sizeof attribute);
    return *this;
  }
  NetlinkBuilder& end() {
    const std::size_t start = open_.back();
    open_.pop_back();
    const auto length = static_cast<std::uint16_t>(bytes_.size() - start);
    std::memcpy(bytes_.data() + start, &length, sizeof length);
    return *this;
  }
  Datagram build() const {
    Datagram out = bytes_;
    const auto length = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data(), &length, sizeof length);
    return out;
  }

 private:
  // Grow, then copy: GCC 12 at -O2 misreads vector::insert at the end of an empty vector as a
  // write past the new buffer (the branch that moves the elements after the insertion point,
  // none here).
  void append(const void* data, std::size_t size) {
    const std::size_t end = bytes_.size();
    bytes_.resize(end + size);
    if (size > 0) std::memcpy(bytes_.data() + end, data, size);
  }
  void pad() { bytes_.resize(NLMSG_ALIGN(bytes_.size()), 0); }

  Datagram bytes_;
  std::vector<std::size_t> open_;
};

inline Datagram concat(std::initializer_list<Datagram> parts) {
  Datagram out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace tessaranth::test
