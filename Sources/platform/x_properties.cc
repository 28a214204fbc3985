/*
 * Decodes raw X property values and an X-Resource reply into plain values, without talking to the
 * server. Each decoder checks format, type and length before it reads, and gives an empty result
 * on a mismatch. The 32-bit decoders build on items32().
 */
#include "platform/x_properties.h"

#include <xcb/xproto.h>

#include <cstring>
#include <limits>

namespace tessaranth::XProperties {
namespace {

constexpr std::uint32_t kInputHint = 1;
constexpr std::uint32_t kStateHint = 2;
constexpr std::uint32_t kWindowGroupHint = 64;
constexpr std::uint32_t kUrgencyHint = 256;
// X-Resource's client id mask for "the pid of the client's process".
constexpr std::uint32_t kLocalClientPid = 2;
constexpr std::size_t kReplyHeader = 32;

// Copies because the bytes may be unaligned; the caller checks that four are there.
std::uint32_t load32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::string upToNul(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace

// A type of 0 accepts any type. Leftover bytes short of a full item are dropped, so 10 bytes give
// 2 items.
std::vector<std::uint32_t> items32(const XProperty& property, std::uint32_t type) {
  std::vector<std::uint32_t> items;
  if (property.format != 32 || (type != 0 && property.type != type)) return items;
  items.resize(property.value.size() / 4);
  if (!items.empty()) std::memcpy(items.data(), property.value.data(), items.size() * 4);
  return items;
}

std::optional<std::string> utf8Text(const XProperty& property, std::uint32_t utf8String) {
  // An atom of 0 is refused, as it would otherwise match a property without a type.
  if (property.format != 8 || property.type != utf8String || utf8String == 0) return std::nullopt;
  return upToNul(property.value);
}

std::optional<std::string> legacyText(const XProperty& property, std::uint32_t utf8String,
                                      const TextConverter& convert) {
  if (property.format != 8 || property.type == 0) return std::nullopt;
  if (property.type == utf8String) return upToNul(property.value);
  // Without a converter, or when it fails, the bytes are read as Latin-1, so some text still comes
  // back.
  if (property.type != XCB_ATOM_STRING && convert) {
    if (auto converted = convert(property)) return converted;
  }
  return latin1ToUtf8(upToNul(property.value));
}

std::string latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size());
  for (const char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      // A Latin-1 byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
      // 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return utf8;
}

std::optional<WmClass> wmClass(const XProperty& property) {
  if (property.format != 8 || property.type != XCB_ATOM_STRING) return std::nullopt;
  std::string_view bytes = property.value;
  WmClass result;
  const auto end = bytes.find('\0');
  result.instance = std::string(bytes.substr(0, end));
  // "xterm\0XTerm\0" gives instance "xterm" and class "XTerm"; with no NUL the class stays empty.
  if (end != std::string_view::npos) result.windowClass = upToNul(bytes.substr(end + 1));
  return result;
}

std::optional<WmState> wmState(const XProperty& property, std::uint32_t wmStateType) {
  const auto items = items32(property, wmStateType);
  // The zero check is needed because items32() would take 0 as any type.
  if (items.empty() || wmStateType == 0) return std::nullopt;
  return WmState{items[0], items.size() > 1 ? items[1] : 0};
}

std::optional<WmHints> wmHints(const XProperty& property) {
  const auto items = items32(property, XCB_ATOM_WM_HINTS);
  if (items.empty()) return std::nullopt;
  const std::uint32_t flags = items[0];
  WmHints hints;
  // A field counts only if its flag is set and the array reaches it, so a short property leaves
  // the default.
  if ((flags & kInputHint) && items.size() > 1) hints.input = items[1] != 0;
  if ((flags & kStateHint) && items.size() > 2) hints.initialState = items[2];
  if ((flags & kWindowGroupHint) && items.size() > 8) hints.windowGroup = items[8];
  hints.urgent = (flags & kUrgencyHint) != 0;
  return hints;
}

std::optional<std::int32_t> clientPid(std::string_view reply) {
  if (reply.size() < kReplyHeader) return std::nullopt;
  const std::uint32_t count = load32(reply, 8);
  std::size_t offset = kReplyHeader;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each value: the client and mask it answers for, its length in bytes, then the bytes.
    if (reply.size() - offset < 12) return std::nullopt;
    const std::uint32_t mask = load32(reply, offset + 4);
    const std::uint32_t length = load32(reply, offset + 8);
    offset += 12;
    // Compared with what remains instead of adding to the offset, which a huge length could
    // overflow. A 48-byte reply with one value has 48 - 44 = 4 bytes left for its pid.
    if (length % 4 != 0 || length > reply.size() - offset) return std::nullopt;
    if ((mask & kLocalClientPid) && length >= 4) {
      const std::uint32_t pid = load32(reply, offset);
      if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int32_t>(pid);
    }
    offset += length;
  }
  return std::nullopt;
}

}  // namespace tessaranth::XProperties
