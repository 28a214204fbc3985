#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x_connection.h"

namespace tessaranth {

// The pointer image as XFixes tracks it: premultiplied ARGB, one pixel per point on X11.
struct XCursorImage {
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  int x = 0;  // pointer position in root coordinates
  int y = 0;
  std::uint32_t serial = 0;
  std::vector<std::uint32_t> argb;
};

// Reads where the pointer is and what it looks like, on a connection of its own that selects no
// events: a reader polled 30 times a second must not have the server queue damage or cursor
// reports for it that nobody reads (they piled up in libxcb by the megabyte while a busy screen
// streamed). What X sends every client anyway (a keyboard mapping change) is discarded at each
// read. Used from one queue at a time.
class XCursorReader {
 public:
  // Takes the connection; fails when it lacks XFIXES.
  static XConnection::Result<std::unique_ptr<XCursorReader>> open(
      std::unique_ptr<XConnection> connection);

  std::optional<std::pair<int, int>> pointer();
  std::optional<XCursorImage> cursorImage();

  XConnection& connection() { return *connection_; }

  // The two reads on any connection (the screen grabber's own, too).
  static std::optional<std::pair<int, int>> pointerOn(XConnection& connection);
  static std::optional<XCursorImage> cursorImageOn(XConnection& connection);

 private:
  explicit XCursorReader(std::unique_ptr<XConnection> connection)
      : connection_(std::move(connection)) {}

  std::unique_ptr<XConnection> connection_;
};

}  // namespace tessaranth
