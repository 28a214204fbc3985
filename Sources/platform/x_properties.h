#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// The decoders of the window properties that other clients write, and of the X-Resource reply
// that names a window's process. Any client can put any bytes into its own properties, so each
// decoder checks the type, the format and the length it needs and gives nothing otherwise; texts
// keep their bytes (the message encoders clean them). Pure functions; any thread.

// A property as the server hands it over: its type atom, item format (8, 16 or 32; 0 when the
// window has no such property) and value bytes in this machine's byte order.
struct XProperty {
  std::uint32_t type = 0;
  std::uint8_t format = 0;
  std::string value;
  bool operator==(const XProperty&) const = default;
};

// WM_CLASS: the instance name and the class name.
struct WmClass {
  std::string instance;
  std::string windowClass;
  bool operator==(const WmClass&) const = default;
};

// WM_STATE, which the window manager keeps on each client it manages.
struct WmState {
  enum : std::uint32_t { withdrawn = 0, normal = 1, iconic = 3 };
  std::uint32_t state = withdrawn;
  std::uint32_t icon = 0;
  bool operator==(const WmState&) const = default;
};

// What a client says in WM_HINTS.
struct WmHints {
  bool input = true;  // the window takes keyboard focus when given it (true when unsaid)
  std::optional<std::uint32_t> initialState;
  std::optional<std::uint32_t> windowGroup;
  bool urgent = false;
  bool operator==(const WmHints&) const = default;
};

namespace XProperties {

// The 32-bit items of a format-32 property of type `type` (0 takes any type); empty otherwise.
// A trailing partial item is dropped.
std::vector<std::uint32_t> items32(const XProperty& property, std::uint32_t type);
// The text of a format-8 property of type `utf8String` (UTF8_STRING), up to its first NUL.
std::optional<std::string> utf8Text(const XProperty& property, std::uint32_t utf8String);
// The text of a format-8 property in an encoding other than STRING and UTF8_STRING (COMPOUND_TEXT,
// a locale's own) as UTF-8 up to its first NUL; nothing when it cannot be converted.
using TextConverter = std::function<std::optional<std::string>(const XProperty& property)>;
// WM_NAME as UTF-8 bytes up to its first NUL: a UTF8_STRING as it is, STRING read as Latin-1, any
// other format-8 encoding through `convert`, and read as Latin-1 only when that gives nothing.
std::optional<std::string> legacyText(const XProperty& property, std::uint32_t utf8String,
                                      const TextConverter& convert = {});
// Latin-1 bytes as UTF-8.
std::string latin1ToUtf8(std::string_view latin1);
// WM_CLASS: "instance\0class\0"; a missing class is empty. Format 8, type STRING.
std::optional<WmClass> wmClass(const XProperty& property);
// WM_STATE: format 32, type `wmStateType`, at least the state.
std::optional<WmState> wmState(const XProperty& property, std::uint32_t wmStateType);
// WM_HINTS: format 32, type WM_HINTS, at least the flags; fields count only where their flag is
// set and their item is there.
std::optional<WmHints> wmHints(const XProperty& property);

// The process id in an X-Resource QueryClientIds reply (the whole reply: its 32-byte header,
// then the id values): the first value with the local-client-pid mask. Nothing when the reply
// is short, holds no such value or the value is not a positive 32-bit pid.
std::optional<std::int32_t> clientPid(std::string_view reply);

}  // namespace XProperties
}  // namespace tessaranth
