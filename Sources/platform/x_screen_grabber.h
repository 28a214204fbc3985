#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x_connection.h"
#include "platform/x_cursor_reader.h"
#include "platform/x_shm_segment.h"

namespace tessaranth {

// A rectangle in root-window pixels.
struct XRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const XRect&) const = default;
};

// A view of 32-bit BGRX pixels owned by someone else.
struct BgrxView {
  std::uint8_t* data = nullptr;
  int stride = 0;
  int width = 0;
  int height = 0;
};

// The screen-grabbing side of the X layer: its own connection, an MIT-SHM segment the root
// window is copied into, an XDamage watch on the root window, XFixes cursor notifications and,
// where the server has RandR, its notifications of screen and CRTC changes (a monitor that
// changes size or place). Used from one queue at a time (the capture queue).
class XScreenGrabber {
 public:
  // What an ended grabber leaves for the next one on its connection: the connection and its
  // segment, still attached (the segment after the connection, so that it goes first).
  struct Parts {
    std::unique_ptr<XConnection> connection;
    std::unique_ptr<XShmSegment> segment;
  };

  // Takes the connection and, when given, a segment attached to it by an earlier grabber (a
  // segment whose pages were filled before grabs sooner); fails when the connection lacks
  // MIT-SHM, DAMAGE or XFIXES.
  static XConnection::Result<std::unique_ptr<XScreenGrabber>> open(
      std::unique_ptr<XConnection> connection, std::unique_ptr<XShmSegment> segment = nullptr);
  ~XScreenGrabber();
  XScreenGrabber(const XScreenGrabber&) = delete;
  // Ends the grabber and gives its connection and segment back for another one: the damage
  // watch and the cursor notifications end and what was queued is dropped, so an idle connection
  // is sent nothing. Nothing when the connection has failed.
  static Parts release(std::unique_ptr<XScreenGrabber> grabber);
  XScreenGrabber& operator=(const XScreenGrabber&) = delete;

  XConnection& connection() { return *connection_; }

  struct Events {
    std::vector<XRect> damage;  // root coordinates, as reported (they may overlap)
    bool cursorChanged = false;
    // The screen's size or a CRTC changed: the monitors may have another size or place now.
    bool screenChanged = false;
  };
  // Everything the server reported up to now: one round trip first, so that whatever it
  // processed before this call is included. Damage that the last grab already shows (done
  // before the server handled it) is left out. Empty once the connection has failed.
  Events poll();
  // The events already received (also those that replies read meanwhile brought along), without
  // asking the server: no round trip.
  Events takeQueued();
  // The connection's descriptor, to learn when the server sent something.
  int descriptor() const;

  // Copies a part of the root window; the view stays valid until the next grab.
  std::optional<BgrxView> grab(const XRect& area);

  std::optional<std::pair<int, int>> pointer();
  std::optional<XCursorImage> cursorImage();

 private:
  XScreenGrabber(std::unique_ptr<XConnection> connection, std::unique_ptr<XShmSegment> segment);
  void drain(Events& events);

  std::unique_ptr<XConnection> connection_;
  std::uint32_t damage_ = 0;
  std::uint8_t damageEvent_ = 0;
  std::uint8_t xfixesEvent_ = 0;
  std::optional<std::uint8_t> randrEvent_;  // when the server has RandR
  std::unique_ptr<XShmSegment> segment_;    // attached through `connection_`
  bool grabbed_ = false;
  std::uint32_t grabSequence_ = 0;  // of the last grab's request
};

// Draws a premultiplied ARGB cursor over BGRX pixels; `x`, `y` are the cursor image's top left
// in the picture's coordinates. Parts outside the picture are left out.
void compositeCursor(BgrxView picture, const XCursorImage& cursor, int x, int y);

}  // namespace tessaranth
