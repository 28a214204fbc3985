/*
 * Copies parts of the root window into shared memory and collects what the server reports about
 * drawing, cursor and monitor changes. open() checks the extensions and builds the grabber, whose
 * constructor subscribes to the events; poll() and takeQueued() both sort them through drain().
 * grab() records the sequence number of its request, and drain() compares damage against it to
 * leave out what the picture already holds. A successful release() undoes the subscriptions and
 * hands connection and segment on, so the destructor has nothing left to do.
 */
#include "platform/x_screen_grabber.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

// RandR reports these three under two event codes: a screen change has its own, while CRTC and
// output changes share XCB_RANDR_NOTIFY, so drain() tests for both.
constexpr std::uint16_t kRandrChanges = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                        XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                        XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;

}  // namespace

XConnection::Result<std::unique_ptr<XScreenGrabber>> XScreenGrabber::open(
    std::unique_ptr<XConnection> connection, std::unique_ptr<XShmSegment> segment) {
  if (auto missing =
          connection->require({XExtension::shm, XExtension::damage, XExtension::xfixes})) {
    segment.reset();  // before its connection
    return *missing;
  }
  // A segment handed in is bound to this connection already. A new one holds no memory until the
  // first grab asks for it.
  if (!segment) segment = std::make_unique<XShmSegment>(*connection);
  return std::unique_ptr<XScreenGrabber>(
      new XScreenGrabber(std::move(connection), std::move(segment)));
}

// Reads the extension data without a null check because open() has required these extensions
// first. The server assigns event codes at run time, so the base of each extension is kept for
// drain().
XScreenGrabber::XScreenGrabber(std::unique_ptr<XConnection> connection,
                               std::unique_ptr<XShmSegment> segment)
    : connection_(std::move(connection)), segment_(std::move(segment)) {
  xcb_connection_t* c = connection_->raw();
  damageEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
  xfixesEvent_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
  damage_ = xcb_generate_id(c);
  // Raw rectangles: one report per drawing, so the changed fraction sums what was drawn.
  xcb_damage_create(c, damage_, connection_->root(), XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  xcb_xfixes_select_cursor_input(c, connection_->root(),
                                 XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  // A monitor whose mode changes keeps its id but not its area: the capture must hear of it
  // even when nothing re-plans the stream.
  if (connection_->has(XExtension::randr)) {
    randrEvent_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    xcb_randr_select_input(c, connection_->root(), kRandrChanges);
  }
  // Nothing above waits for a reply, so the buffered requests need an explicit push to the server.
  xcb_flush(c);
}

XScreenGrabber::~XScreenGrabber() {
  if (!connection_) return;  // released
  xcb_connection_t* c = connection_->raw();
  if (connection_->healthy()) {
    xcb_damage_destroy(c, damage_);
    xcb_xfixes_select_cursor_input(c, connection_->root(), 0);
    if (randrEvent_) xcb_randr_select_input(c, connection_->root(), 0);
  }
  // Reset by hand ahead of the flush, so that the detach request it queues is sent too.
  segment_.reset();
  xcb_flush(c);
}

XScreenGrabber::Parts XScreenGrabber::release(std::unique_ptr<XScreenGrabber> grabber) {
  if (!grabber || !grabber->connection_->healthy()) return {};
  xcb_connection_t* c = grabber->connection_->raw();
  xcb_damage_destroy(c, grabber->damage_);
  xcb_xfixes_select_cursor_input(c, grabber->connection_->root(), 0);
  if (grabber->randrEvent_) xcb_randr_select_input(c, grabber->connection_->root(), 0);
  // One round trip: every event sent before the server handled the requests above is in.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  grabber->connection_->discardEvents();
  // The round trip can be what uncovers a broken connection, so its health is asked again before
  // it is handed on.
  if (!grabber->connection_->healthy()) return {};
  Parts parts;
  parts.segment = std::move(grabber->segment_);
  // With `connection_` moved out, the destructor returns at once and does not end the watches a
  // second time.
  parts.connection = std::move(grabber->connection_);
  return parts;
}

XScreenGrabber::Events XScreenGrabber::poll() {
  Events events;
  xcb_connection_t* c = connection_->raw();
  if (!connection_->healthy()) return events;
  // The focus itself is not used. The server answers in order, so once this reply is read, the
  // events sent before it are in memory for drain().
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  drain(events);
  return events;
}

XScreenGrabber::Events XScreenGrabber::takeQueued() {
  Events events;
  if (connection_->healthy()) drain(events);
  return events;
}

int XScreenGrabber::descriptor() const { return xcb_get_file_descriptor(connection_->raw()); }

void XScreenGrabber::drain(Events& events) {
  xcb_connection_t* c = connection_->raw();
  // Takes what earlier replies left in memory and what the socket holds, without blocking.
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    // The top bit marks an event that a client sent with SendEvent; masking it leaves the plain
    // code. An error has code 0, matches no branch and is just freed.
    const std::uint8_t type = event->response_type & 0x7f;
    // The server numbers each event with the last request of ours it had handled: damage done
    // before it handled the last grab is in that picture already.
    const bool inLastGrab =
        grabbed_ && static_cast<std::int32_t>(event->full_sequence - grabSequence_) < 0;
    if (type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
      // The signed difference holds when the 32-bit counter wraps: event 0xfffffffe against grab 1
      // gives -3, so it is earlier. Equal numbers mean the grab was handled first, so that damage
      // is kept.
      if (!inLastGrab) {
        const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
        events.damage.push_back(
            XRect{notify->area.x, notify->area.y, notify->area.width, notify->area.height});
      }
    } else if (type == xfixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY) {
      events.cursorChanged = true;
    } else if (randrEvent_ && (type == *randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                               type == *randrEvent_ + XCB_RANDR_NOTIFY)) {
      events.screenChanged = true;
    }
    std::free(event);
  }
}

std::optional<BgrxView> XScreenGrabber::grab(const XRect& area) {
  if (area.width <= 0 || area.height <= 0 || !connection_->healthy()) return std::nullopt;
  // Four bytes a pixel, widened before multiplying so the product is not computed in int: 1920 x
  // 1080 needs 8294400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(area.width) * area.height * 4;
  if (!segment_->ensure(bytes)) return std::nullopt;
  xcb_connection_t* c = connection_->raw();
  const xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(
      c, connection_->root(), static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
      static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height), ~0u,
      XCB_IMAGE_FORMAT_Z_PIXMAP, segment_->id(), 0);
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, nullptr));
  // A request the server refuses gives a null reply. Depths below 24 are turned away because the
  // view assumes 32-bit pixels.
  if (!reply || reply->depth < 24) return std::nullopt;
  // Set only after a successful grab: a failed one must not make drain() drop damage that no
  // picture shows.
  grabbed_ = true;
  grabSequence_ = cookie.sequence;
  return BgrxView{segment_->memory(), area.width * 4, area.width, area.height};
}

std::optional<std::pair<int, int>> XScreenGrabber::pointer() {
  return XCursorReader::pointerOn(*connection_);
}

std::optional<XCursorImage> XScreenGrabber::cursorImage() {
  return XCursorReader::cursorImageOn(*connection_);
}

// Clips pixel by pixel, so the cursor may hang over any edge: with `x` at -3, columns 0 to 2 are
// skipped. The fourth byte of each picture pixel is left as it was.
void compositeCursor(BgrxView picture, const XCursorImage& cursor, int x, int y) {
  for (int row = 0; row < cursor.height; ++row) {
    const int py = y + row;
    if (py < 0 || py >= picture.height) continue;
    for (int column = 0; column < cursor.width; ++column) {
      const int px = x + column;
      if (px < 0 || px >= picture.width) continue;
      const std::uint32_t argb = cursor.argb[static_cast<std::size_t>(row) * cursor.width + column];
      const unsigned alpha = argb >> 24;
      if (alpha == 0) continue;
      std::uint8_t* dst = picture.data + static_cast<std::ptrdiff_t>(py) * picture.stride + px * 4;
      for (int channel = 0; channel < 3; ++channel) {
        const unsigned source = (argb >> (8 * channel)) & 0xff;  // B, G, R
        // The source is premultiplied, so only the picture is weighted, and adding 127 rounds the
        // division. Source 100 at alpha 128 over 200 gives 100 + (200 * 127 + 127) / 255 = 200.
        // The minimum keeps a colour larger than its alpha from wrapping past 255.
        dst[channel] = static_cast<std::uint8_t>(
            std::min(255u, source + (dst[channel] * (255 - alpha) + 127) / 255));
      }
    }
  }
}

}  // namespace tessaranth
