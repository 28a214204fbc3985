#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/x_cursor_reader.h"
#include "wire/bytes.h"

namespace tessaranth {

// The pointer's look: size and hot spot in points (one point is one pixel on X11), the image as a
// PNG of straight RGBA at that size, and a key that changes exactly when the shape does.
struct CursorShape {
  double width = 0;
  double height = 0;
  double hotX = 0;
  double hotY = 0;
  Bytes png;
  std::string key;

  bool operator==(const CursorShape&) const = default;
};

// Reads the pointer for the stream's cursor updates: its position by XQueryPointer and its shape
// by XFixes, keyed by the cursor serial so that an unchanged shape is never encoded twice. Owns
// its own X connection, on which it asks for no events; used from one queue at a time.
class CursorCapture {
 public:
  // `displayName` empty: the session's display. Fails under Wayland or without XFIXES.
  static std::variant<std::unique_ptr<CursorCapture>, std::string> open(
      const std::string& displayName = {});

  // The pointer in root coordinates.
  std::optional<std::pair<double, double>> location();
  // The current shape; nothing when the server gives no usable image.
  std::optional<CursorShape> shape();

  // How many shapes were encoded as PNG so far.
  int encodedCount() const { return encoded_; }

 private:
  explicit CursorCapture(std::unique_ptr<XCursorReader> reader);

  std::unique_ptr<XCursorReader> reader_;
  std::optional<CursorShape> last_;
  std::uint32_t lastSerial_ = 0;
  int encoded_ = 0;
};

}  // namespace tessaranth
