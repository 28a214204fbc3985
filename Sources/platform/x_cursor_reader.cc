/*
 * Reads the pointer position and the cursor picture, each with one blocking request. The methods
 * without a parameter use the reader's own connection and first drop its queued events; the
 * variants that take a connection leave its event queue alone, so its owner still sees those
 * events.
 */
#include "platform/x_cursor_reader.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/xcb_reply.h"

namespace tessaranth {

XConnection::Result<std::unique_ptr<XCursorReader>> XCursorReader::open(
    std::unique_ptr<XConnection> connection) {
  // Checked before the move: when XFIXES is missing, the parameter still owns the connection and
  // closes it.
  if (auto missing = connection->require({XExtension::xfixes})) return *missing;
  return std::unique_ptr<XCursorReader>(new XCursorReader(std::move(connection)));
}

std::optional<std::pair<int, int>> XCursorReader::pointer() {
  connection_->discardEvents();
  return pointerOn(*connection_);
}

std::optional<XCursorImage> XCursorReader::cursorImage() {
  connection_->discardEvents();
  return cursorImageOn(*connection_);
}

std::optional<std::pair<int, int>> XCursorReader::pointerOn(XConnection& connection) {
  xcb_connection_t* c = connection.raw();
  XcbReply<xcb_query_pointer_reply_t> reply(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, connection.root()), nullptr));
  if (!reply) return std::nullopt;
  return std::pair<int, int>{reply->root_x, reply->root_y};
}

std::optional<XCursorImage> XCursorReader::cursorImageOn(XConnection& connection) {
  xcb_connection_t* c = connection.raw();
  XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
      xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
  if (!reply) return std::nullopt;
  XCursorImage image;
  image.width = reply->width;
  image.height = reply->height;
  image.hotX = reply->xhot;
  image.hotY = reply->yhot;
  image.x = reply->x;
  image.y = reply->y;
  image.serial = reply->cursor_serial;
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
  const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
  // The pixels must cover the picture before they are copied: a 24 by 24 cursor needs 576 of them,
  // and a shorter reply gives no image instead of a read past its end.
  if (count < image.width * image.height) return std::nullopt;
  image.argb.assign(pixels, pixels + static_cast<std::ptrdiff_t>(image.width) * image.height);
  return image;
}

}  // namespace tessaranth
