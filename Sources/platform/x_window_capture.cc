#include "platform/x_window_capture.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "platform/frame_scaler.h"
#include "platform/x_connection.h"
#include "platform/x_shm_segment.h"
#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

using Kind = WindowCaptureError::Kind;

// Pools for this many picture sizes are kept; each stream asks for one size at a time.
constexpr std::size_t kPoolSizes = 8;
// Pictures go from the frames queue to the owner and are let go once compressed.
constexpr std::size_t kPoolMinimum = 2;
constexpr std::size_t kPoolMaximum = 8;

WindowCaptureError notShown() { return {Kind::notViewable, "the window is not shown"}; }
WindowCaptureError gone() { return {Kind::gone, "the window is gone"}; }
WindowCaptureError broken() { return {Kind::unavailable, "the X connection broke"}; }

// The size that `width` x `height` takes when scaled to fit `boxWidth` x `boxHeight`.
std::pair<int, int> fit(int width, int height, int boxWidth, int boxHeight) {
  const double k =
      std::min(static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height);
  const int w = std::clamp(static_cast<int>(std::lround(width * k)), 1, boxWidth);
  const int h = std::clamp(static_cast<int>(std::lround(height * k)), 1, boxHeight);
  return {w, h};
}

}  // namespace

struct XWindowCapture::State {
  struct Watch {
    std::uint32_t window = 0;
    std::uint32_t damage = 0;
    bool damaged = false;
    std::optional<WindowCaptureError> ended;
  };
  // A window we redirected: how many watches use it, and whether its owner let it go meanwhile.
  struct Redirect {
    int watches = 0;
    bool released = false;
  };
  struct Pool {
    std::unique_ptr<PixelBufferPool> pool;
    std::uint64_t used = 0;
  };

  std::string displayName;
  bool opened = false;
  std::optional<WindowCaptureError> unavailable;
  std::unique_ptr<XConnection> connection;
  std::unique_ptr<XShmSegment> segment;        // only when the server has MIT-SHM
  XcbReply<xcb_get_image_reply_t> plainImage;  // without MIT-SHM: the last grab's pixels
  std::uint8_t damageEvent = 0;
  bool hasDamage = false;
  FrameScaler scaler;
  std::vector<Pool> pools;
  std::uint64_t uses = 0;
  std::map<std::uint32_t, Redirect> redirected;
  std::vector<Watch*> watches;

  ~State() {
    // The segment detaches over the connection, so it goes first.
    segment.reset();
    if (connection && connection->healthy()) xcb_flush(connection->raw());
  }

  std::optional<WindowCaptureError> open() {
    if (!opened) {
      opened = true;
      auto result =
          displayName.empty() ? XConnection::openSession() : XConnection::open(displayName);
      if (auto* failure = std::get_if<XUnavailable>(&result)) {
        unavailable = describe(*failure);
      } else {
        connection = std::move(std::get<std::unique_ptr<XConnection>>(result));
        if (auto missing = connection->require({XExtension::composite})) {
          unavailable = describe(*missing);
          connection.reset();
        } else {
          if (connection->has(XExtension::shm))
            segment = std::make_unique<XShmSegment>(*connection);
          hasDamage = connection->has(XExtension::damage);
          if (hasDamage)
            damageEvent = xcb_get_extension_data(connection->raw(), &xcb_damage_id)->first_event;
        }
      }
    }
    if (unavailable) return unavailable;
    if (!connection->healthy()) return broken();
    return std::nullopt;
  }

  static WindowCaptureError describe(const XUnavailable& failure) {
    if (failure.reason == XUnavailable::Reason::wayland)
      return {Kind::unavailable, failure.message()};
    return {Kind::unavailable, "not available: " + failure.message()};
  }

  // Takes in every event the server sent: damage and the end of watched windows. Errors of
  // requests nobody checks (a window that went away meanwhile) are dropped here too.
  void drain() {
    xcb_connection_t* c = connection->raw();
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (hasDamage && type == damageEvent + XCB_DAMAGE_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
        for (Watch* watch : watches)
          if (watch->damage == notify->damage) watch->damaged = true;
      } else if (type == XCB_DESTROY_NOTIFY) {
        const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        end(destroy->window, gone());
        // The server dropped the redirection with the window; its last watch forgets it.
        if (auto it = redirected.find(destroy->window); it != redirected.end())
          it->second.released = true;
      } else if (type == XCB_UNMAP_NOTIFY) {
        end(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window, notShown());
      } else if (type == XCB_CONFIGURE_NOTIFY) {
        // A new size shows once the client has drawn it; a move costs one look at equal pixels.
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        for (Watch* watch : watches)
          if (watch->window == configure->window) watch->damaged = true;
      }
      std::free(event);
    }
  }

  void end(std::uint32_t window, const WindowCaptureError& error) {
    for (Watch* watch : watches)
      if (watch->window == window && !watch->ended) watch->ended = error;
  }

  // Redirects `window` unless it is already; nothing on success.
  std::optional<WindowCaptureError> redirect(std::uint32_t window) {
    if (auto it = redirected.find(window); it != redirected.end()) {
      it->second.released = false;
      return std::nullopt;
    }
    xcb_connection_t* c = connection->raw();
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (error) {
      if (error->error_code == XCB_WINDOW) return gone();
      return WindowCaptureError{Kind::failed, "the window cannot be redirected"};
    }
    redirected.emplace(window, Redirect{});
    return std::nullopt;
  }

  void unredirect(std::uint32_t window) {
    redirected.erase(window);
    if (connection->healthy()) {
      xcb_composite_unredirect_window(connection->raw(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(connection->raw());
    }
  }

  std::optional<WindowCaptureError> viewable(std::uint32_t window) {
    xcb_connection_t* c = connection->raw();
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes) return connection->healthy() ? gone() : broken();
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return notShown();
    return std::nullopt;
  }

  PixelBufferPool& poolFor(int width, int height) {
    ++uses;
    for (auto& pool : pools) {
      if (pool.pool->width() == width && pool.pool->height() == height) {
        pool.used = uses;
        return *pool.pool;
      }
    }
    if (pools.size() >= kPoolSizes) {
      // Buffers still held elsewhere live on without their pool.
      pools.erase(std::min_element(pools.begin(), pools.end(),
                                   [](const Pool& a, const Pool& b) { return a.used < b.used; }));
    }
    pools.push_back(Pool{std::make_unique<PixelBufferPool>(PixelFormat::bgrx, width, height,
                                                           kPoolMinimum, kPoolMaximum),
                         uses});
    return *pools.back().pool;
  }

  Result<BgrxView> grab(std::uint32_t window);
  Result<std::shared_ptr<const PixelBuffer>> capture(std::uint32_t window, int width, int height);
};

namespace {

// One watch: its damage object and its share of the window's redirection.
class XWindowWatch final : public WindowWatch {
 public:
  XWindowWatch(std::shared_ptr<XWindowCapture::State> state, std::uint32_t window,
               std::uint32_t damage)
      : state_(std::move(state)) {
    watch_.window = window;
    watch_.damage = damage;
    state_->watches.push_back(&watch_);
    ++state_->redirected[window].watches;
  }

  ~XWindowWatch() override {
    auto& watches = state_->watches;
    watches.erase(std::find(watches.begin(), watches.end(), &watch_));
    XConnection& connection = *state_->connection;
    const bool healthy = connection.healthy();
    xcb_connection_t* c = connection.raw();
    if (healthy) xcb_damage_destroy(c, watch_.damage);
    auto it = state_->redirected.find(watch_.window);
    if (it != state_->redirected.end() && --it->second.watches <= 0) {
      if (healthy) {
        // The other watches of this window went before: its structure events are ours no more.
        const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c, watch_.window, XCB_CW_EVENT_MASK, &none);
      }
      if (it->second.released) state_->unredirect(watch_.window);
    }
    if (healthy) xcb_flush(c);
  }

  Look look() override {
    Look look;
    if (!watch_.ended) {
      if (auto failure = state_->open()) {
        watch_.ended = failure;
      } else {
        // The reply comes after every event the server sent before it: nothing is missed.
        auto shown = state_->viewable(watch_.window);
        state_->drain();
        if (shown && !watch_.ended) watch_.ended = shown;
      }
    }
    if (watch_.ended) {
      look.ended = watch_.ended;
      return look;
    }
    look.damaged = watch_.damaged;
    if (watch_.damaged) {
      // Damage drawn from here on is reported again, also what the next picture already shows.
      watch_.damaged = false;
      xcb_damage_subtract(state_->connection->raw(), watch_.damage, XCB_NONE, XCB_NONE);
    }
    return look;
  }

 private:
  std::shared_ptr<XWindowCapture::State> state_;
  XWindowCapture::State::Watch watch_;
};

}  // namespace

WindowCapture::Result<BgrxView> XWindowCapture::State::grab(std::uint32_t window) {
  if (auto failure = open()) return *failure;
  drain();
  if (auto failure = redirect(window)) return *failure;

  xcb_connection_t* c = connection->raw();
  const auto attributesCookie = xcb_get_window_attributes(c, window);
  const auto geometryCookie = xcb_get_geometry(c, window);
  const std::uint32_t pixmap = xcb_generate_id(c);
  const auto nameCookie = xcb_composite_name_window_pixmap_checked(c, window, pixmap);
  XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  XcbReply<xcb_generic_error_t> nameError(xcb_request_check(c, nameCookie));
  if (!attributes || !geometry) return connection->healthy() ? gone() : broken();
  // X11 keeps no pixels of an unmapped window, redirected or not.
  if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return notShown();
  if (nameError) {
    // Not redirected after all (a window of a reused id): the next capture redirects it afresh.
    if (auto it = redirected.find(window); it != redirected.end() && it->second.watches == 0)
      redirected.erase(it);
    return WindowCaptureError{Kind::failed, "the window's pixels cannot be named"};
  }

  struct FreePixmap {
    xcb_connection_t* c;
    std::uint32_t pixmap;
    ~FreePixmap() { xcb_free_pixmap(c, pixmap); }
  } freePixmap{c, pixmap};
  if (geometry->depth != 24 && geometry->depth != 32)
    return WindowCaptureError{Kind::failed, "the window's depth is not 24 or 32 bits"};
  const int w = geometry->width;
  const int h = geometry->height;
  const int border = geometry->border_width;
  if (w <= 0 || h <= 0) return WindowCaptureError{Kind::failed, "the window is empty"};

  // The named pixmap takes in the border; the content starts inside it.
  BgrxView native{nullptr, w * 4, w, h};
  plainImage.reset();
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
  if (segment && segment->ensure(bytes)) {
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, pixmap, static_cast<std::int16_t>(border),
                          static_cast<std::int16_t>(border), static_cast<std::uint16_t>(w),
                          static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          segment->id(), 0),
        nullptr));
    if (reply) native.data = segment->memory();
  } else {
    plainImage.reset(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(border),
                      static_cast<std::int16_t>(border), static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(h), ~0u),
        nullptr));
    if (plainImage &&
        static_cast<std::size_t>(xcb_get_image_data_length(plainImage.get())) >= bytes)
      native.data = xcb_get_image_data(plainImage.get());
  }
  if (!native.data) {
    if (!connection->healthy()) return broken();
    // The window may have gone or shrunk between the geometry and the grab.
    return WindowCaptureError{Kind::failed, "the window's pixels cannot be read"};
  }
  return native;
}

WindowCapture::Result<std::shared_ptr<const PixelBuffer>> XWindowCapture::State::capture(
    std::uint32_t window, int width, int height) {
  if (auto failure = open()) return *failure;
  if (width <= 0 || height <= 0) return WindowCaptureError{Kind::failed, "no picture size"};
  auto grabbed = grab(window);
  if (auto* failure = std::get_if<WindowCaptureError>(&grabbed)) return *failure;
  const BgrxView native = std::get<BgrxView>(grabbed);
  const auto [outWidth, outHeight] = fit(native.width, native.height, width, height);
  std::shared_ptr<PixelBuffer> picture = poolFor(outWidth, outHeight).acquire();
  if (!picture) return WindowCaptureError{Kind::failed, "every picture buffer is in use"};
  scaler.scale(native, *picture);
  return std::shared_ptr<const PixelBuffer>(std::move(picture));
}

XWindowCapture::XWindowCapture(std::string displayName) : state_(std::make_shared<State>()) {
  state_->displayName = std::move(displayName);
}

XWindowCapture::~XWindowCapture() = default;

WindowCapture::Result<std::shared_ptr<const PixelBuffer>> XWindowCapture::capture(
    std::uint32_t window, int width, int height) {
  return state_->capture(window, width, height);
}

WindowCapture::Result<std::unique_ptr<WindowWatch>> XWindowCapture::watch(std::uint32_t window) {
  if (auto failure = state_->open()) return *failure;
  if (!state_->hasDamage)
    return WindowCaptureError{Kind::unavailable,
                              "not available: the X server lacks the DAMAGE extension"};
  state_->drain();
  if (auto failure = state_->redirect(window)) return *failure;
  if (auto failure = state_->viewable(window)) return *failure;
  xcb_connection_t* c = state_->connection->raw();
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
  const std::uint32_t damage = xcb_generate_id(c);
  // One report when the window goes from clean to damaged; each look clears it again.
  xcb_damage_create(c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  xcb_flush(c);
  return std::unique_ptr<WindowWatch>(std::make_unique<XWindowWatch>(state_, window, damage));
}

WindowCapture::Result<BgrxView> XWindowCapture::grab(std::uint32_t window) {
  return state_->grab(window);
}

void XWindowCapture::release(std::uint32_t window) {
  auto it = state_->redirected.find(window);
  if (it == state_->redirected.end()) return;
  if (it->second.watches > 0) {
    it->second.released = true;
  } else {
    state_->unredirect(window);
  }
}

}  // namespace tessaranth
