#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/x_properties.h"

struct _XDisplay;

namespace tessaranth {

// Xlib's own conversion of X text properties to UTF-8, for the encodings that only Xlib reads:
// COMPOUND_TEXT with its ISO 2022 escapes (xterm's title outside Latin-1) and a locale's
// multibyte encoding. Xlib names those encodings by atoms of a display of its own, so one is
// opened to the same server on the first property that needs it, and closed with the decoder; a
// display that cannot be opened leaves every conversion to the caller's fallback. The conversion
// to UTF-8 does not depend on this process's locale. Any thread: Xlib locks its displays.
class XTextDecoder {
 public:
  explicit XTextDecoder(std::string displayName);
  ~XTextDecoder();
  XTextDecoder(const XTextDecoder&) = delete;
  XTextDecoder& operator=(const XTextDecoder&) = delete;

  // The text of a format-8 property up to its first NUL, as UTF-8; nothing when Xlib has no
  // converter for its encoding, the bytes do not convert or no display could be opened.
  std::optional<std::string> utf8(const XProperty& property) const;

 private:
  _XDisplay* display() const;

  std::string displayName_;
  mutable std::once_flag opened_;
  mutable _XDisplay* display_ = nullptr;
};

}  // namespace tessaranth
