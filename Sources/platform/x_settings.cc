/*
 * Fetches the settings property from the window that owns the settings selection and decodes its
 * bytes into a map of typed values. read() does the X round trips and passes the raw bytes to
 * parse(), which walks them once with a Cursor. Each Cursor read either consumes what it returns
 * or reports failure, and parse() answers any failure by giving up the whole result. The values
 * are copied out of the reply, so they outlive it.
 */
#include "platform/x_settings.h"

#include <xcb/xcb.h>

#include "platform/x_connection.h"
#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

// The setting types of the protocol.
enum : std::uint8_t { kInteger = 0, kString = 1, kColor = 2 };

// Reads the property front to back; every read checks the bytes left first.
class Cursor {
 public:
  // Borrows the bytes: the view must stay valid while the cursor is in use.
  Cursor(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

  bool skip(std::size_t count) {
    if (count > bytes_.size()) return false;
    bytes_.remove_prefix(count);
    return true;
  }
  std::optional<std::uint8_t> u8() {
    if (bytes_.empty()) return std::nullopt;
    const auto value = static_cast<std::uint8_t>(bytes_.front());
    bytes_.remove_prefix(1);
    return value;
  }
  std::optional<std::uint16_t> u16() {
    auto value = number(2);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
  }
  std::optional<std::uint32_t> u32() { return number(4); }
  // `count` bytes, then the padding to a multiple of four.
  std::optional<std::string> padded(std::size_t count) {
    // The padding must be present too, even after the last string. A count of 5 skips 3 more
    // bytes, a count of 8 none.
    if (count > bytes_.size()) return std::nullopt;
    std::string text(bytes_.substr(0, count));
    bytes_.remove_prefix(count);
    if (!skip((4 - count % 4) % 4)) return std::nullopt;
    return text;
  }
  bool atEnd() const { return bytes_.empty(); }

 private:
  // Builds the value from its most significant byte down, so only the index depends on the byte
  // order. The bytes 01 02 give 0x0102 in big-endian order and 0x0201 otherwise. `size` is at most
  // 4, which fits the result.
  std::optional<std::uint32_t> number(std::size_t size) {
    if (size > bytes_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes_[bigEndian_ ? i : size - 1 - i]);
      value = (value << 8) | byte;
    }
    bytes_.remove_prefix(size);
    return value;
  }

  std::string_view bytes_;
  bool bigEndian_;
};

// Gives XCB_ATOM_NONE both when the request fails and, with `onlyIfExists`, when no client has
// interned the name yet.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name, bool onlyIfExists) {
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c,
                            xcb_intern_atom(c, onlyIfExists ? 1 : 0,
                                            static_cast<std::uint16_t>(name.size()), name.data()),
                            nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

std::optional<std::string> XSettings::string(std::string_view name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

std::optional<XSettings> XSettings::parse(std::string_view bytes) {
  // Checked first because front() needs at least one byte.
  if (bytes.empty()) return std::nullopt;
  // Unsigned, so that a byte such as 0xff fails the test below instead of passing as -1.
  const auto order = static_cast<std::uint8_t>(bytes.front());
  if (order > 1) return std::nullopt;
  Cursor cursor(bytes, order == 1);
  XSettings settings;
  // The order byte and the three bytes after it.
  if (!cursor.skip(4)) return std::nullopt;
  const auto serial = cursor.u32();
  const auto count = cursor.u32();
  if (!serial || !count) return std::nullopt;
  settings.serial = *serial;
  // Each setting takes at least 12 bytes, so the loop ends with the bytes whatever the count.
  for (std::uint32_t i = 0; i < *count; ++i) {
    // The type byte is followed by one unused byte, which keeps the name length on an even offset.
    const auto type = cursor.u8();
    if (!type || !cursor.skip(1)) return std::nullopt;
    const auto nameLength = cursor.u16();
    if (!nameLength) return std::nullopt;
    auto name = cursor.padded(*nameLength);
    if (!name || !cursor.u32()) return std::nullopt;  // the serial of its last change
    Value value;
    switch (*type) {
      case kInteger: {
        const auto number = cursor.u32();
        if (!number) return std::nullopt;
        // The same 32 bits read as signed: 0xffffffff becomes -1.
        value = static_cast<std::int32_t>(*number);
        break;
      }
      case kString: {
        const auto length = cursor.u32();
        if (!length) return std::nullopt;
        auto text = cursor.padded(*length);
        if (!text) return std::nullopt;
        value = std::move(*text);
        break;
      }
      case kColor: {
        // The protocol's order: red, blue, green, alpha.
        const auto red = cursor.u16();
        const auto blue = cursor.u16();
        const auto green = cursor.u16();
        const auto alpha = cursor.u16();
        if (!red || !blue || !green || !alpha) return std::nullopt;
        // Color declares green before blue, so the two swap places here.
        value = Color{*red, *green, *blue, *alpha};
        break;
      }
      default:
        // The length of an unknown type's value is unknown, so nothing after it can be read.
        return std::nullopt;
    }
    // emplace() leaves an existing entry alone, which is what keeps the first of two equal names.
    settings.values.emplace(std::move(*name), std::move(value));
  }
  return settings;
}

std::optional<XSettings> XSettings::read(const XConnection& connection) {
  xcb_connection_t* c = connection.raw();
  // Looked up without creating it: if the atom does not exist, no client can own the selection,
  // and the server gains no new name.
  const xcb_atom_t selection = atom(c, "_XSETTINGS_S0", true);
  if (selection == XCB_ATOM_NONE) return std::nullopt;
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  const xcb_atom_t property = atom(c, "_XSETTINGS_SETTINGS", true);
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // The owner may go away between the two requests: the error reply then gives nothing.
  xcb_generic_error_t* error = nullptr;
  // The length is asked in 32-bit units, so kMaxBytes / 4 is 65536 of them.
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, owner->owner, property, property, 0, kMaxBytes / 4), &error));
  std::free(error);
  // A missing property has format 0. Bytes left over mean it is larger than the limit, or has
  // another type, for which the server sends no value but reports the full length.
  if (!reply || reply->format != 8 || reply->bytes_after != 0) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.get());
  if (length <= 0) return std::nullopt;
  return parse(std::string_view(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                static_cast<std::size_t>(length)));
}

}  // namespace tessaranth
