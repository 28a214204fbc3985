/*
 * Decides from the environment whether an X session can be used, connects to it, and negotiates
 * the extensions in the constructor, so that later has() and require() calls answer from stored
 * flags without asking the server. Monitor queries go to the server through readMonitors() until
 * watchMonitors() selects change notifications. From then on monitors() serves a kept list, and
 * noteEvent() drops it when a relevant event arrives. That list stays current only if the events
 * read from the connection are passed to noteEvent().
 */
#include "platform/x_connection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/dpms.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <array>
#include <cstdlib>

#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

// The constructor probes just what is listed here, so an extension missing from this array would
// read as absent in has(). A new enumerator also needs its case in extensionId() and
// extensionName().
constexpr std::array kAllExtensions = {XExtension::xtest,  XExtension::shm,   XExtension::damage,
                                       XExtension::xfixes, XExtension::randr, XExtension::composite,
                                       XExtension::res,    XExtension::dpms};

xcb_extension_t* extensionId(XExtension extension) {
  switch (extension) {
    case XExtension::xtest:
      return &xcb_test_id;
    case XExtension::shm:
      return &xcb_shm_id;
    case XExtension::damage:
      return &xcb_damage_id;
    case XExtension::xfixes:
      return &xcb_xfixes_id;
    case XExtension::randr:
      return &xcb_randr_id;
    case XExtension::composite:
      return &xcb_composite_id;
    case XExtension::res:
      return &xcb_res_id;
    case XExtension::dpms:
      return &xcb_dpms_id;
  }
  return nullptr;
}

// The enumerator's position picks the bit: damage is third, so it gives 1 << 2 = 4. The mask has
// room for 32 extensions.
std::uint32_t bit(XExtension extension) { return 1u << static_cast<unsigned>(extension); }

}  // namespace

SessionKind sessionKind(const std::function<const char*(const char*)>& getenv) {
  auto value = [&](const char* name) -> std::string_view {
    const char* v = getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  // WAYLAND_DISPLAY counts by its presence, even when empty, while DISPLAY below has to hold
  // something. With both WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 set, the answer is wayland.
  if (value("XDG_SESSION_TYPE") == "wayland" || getenv("WAYLAND_DISPLAY") != nullptr) {
    return SessionKind::wayland;
  }
  if (!value("DISPLAY").empty()) return SessionKind::x11;
  return SessionKind::none;
}

std::string XUnavailable::message() const {
  switch (reason) {
    case Reason::wayland:
      return "not available on Wayland";
    case Reason::noDisplay:
      return "no X display (DISPLAY is not set)";
    case Reason::connectFailed:
      return "cannot connect to the X display " + detail;
    case Reason::missingExtension:
      return "the X server lacks the " + detail + " extension";
  }
  return "X is not available";
}

std::string_view extensionName(XExtension extension) {
  switch (extension) {
    case XExtension::xtest:
      return "XTEST";
    case XExtension::shm:
      return "MIT-SHM";
    case XExtension::damage:
      return "DAMAGE";
    case XExtension::xfixes:
      return "XFIXES";
    case XExtension::randr:
      return "RANDR";
    case XExtension::composite:
      return "Composite";
    case XExtension::res:
      return "X-Resource";
    case XExtension::dpms:
      return "DPMS";
  }
  return "?";
}

XConnection::Result<std::unique_ptr<XConnection>> XConnection::openSession() {
  switch (sessionKind(std::getenv)) {
    case SessionKind::wayland:
      return XUnavailable{XUnavailable::Reason::wayland, ""};
    case SessionKind::none:
      return XUnavailable{XUnavailable::Reason::noDisplay, ""};
    case SessionKind::x11:
      break;
  }
  // DISPLAY is set and not empty here, since sessionKind() answers x11 only then; building the
  // string from a null pointer would be undefined.
  return open(std::getenv("DISPLAY"));
}

XConnection::Result<std::unique_ptr<XConnection>> XConnection::open(
    const std::string& displayName) {
  if (displayName.empty()) return XUnavailable{XUnavailable::Reason::noDisplay, ""};
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(displayName.c_str(), &screen);
  if (xcb_connection_has_error(connection)) {
    // xcb_connect returns a connection object even when it fails, and that object still has to be
    // released.
    xcb_disconnect(connection);
    return XUnavailable{XUnavailable::Reason::connectFailed, displayName};
  }
  return std::unique_ptr<XConnection>(new XConnection(connection, displayName, screen));
}

XConnection::XConnection(xcb_connection_t* connection, std::string displayName, int screen)
    : connection_(connection), displayName_(std::move(displayName)) {
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // xcb_connect reported the screen the display name selects; the roots are walked to that index.
  // For ":0.1" this is one step, to the second root. If the list ends earlier, root and size stay
  // 0.
  for (int i = 0; i < screen && roots.rem; ++i) xcb_screen_next(&roots);
  if (roots.rem) {
    root_ = roots.data->root;
    screenWidth_ = roots.data->width_in_pixels;
    screenHeight_ = roots.data->height_in_pixels;
  }

  // Prefetching sends all the queries before the first answer is awaited, so the loop below costs
  // about one round trip instead of one per extension.
  for (auto extension : kAllExtensions)
    xcb_prefetch_extension_data(connection_, extensionId(extension));
  for (auto extension : kAllExtensions) {
    // The data belongs to libxcb's cache for this connection and must not be freed here.
    const auto* data = xcb_get_extension_data(connection_, extensionId(extension));
    if (data && data->present) extensionMask_ |= bit(extension);
  }

  // Several extensions only serve a client after it has announced the version it speaks; do it
  // once here for every user of the connection, all requests first and then all replies.
  std::optional<xcb_test_get_version_cookie_t> xtest;
  std::optional<xcb_shm_query_version_cookie_t> shm;
  std::optional<xcb_xfixes_query_version_cookie_t> xfixes;
  std::optional<xcb_damage_query_version_cookie_t> damage;
  std::optional<xcb_randr_query_version_cookie_t> randr;
  std::optional<xcb_composite_query_version_cookie_t> composite;
  std::optional<xcb_res_query_version_cookie_t> res;
  // Each request is sent only if the extension is present, because a request for an absent one
  // would shut the connection down. The optional cookies remember which replies to collect below.
  if (has(XExtension::xtest)) xtest = xcb_test_get_version(connection_, 2, 2);
  if (has(XExtension::shm)) shm = xcb_shm_query_version(connection_);
  if (has(XExtension::xfixes)) xfixes = xcb_xfixes_query_version(connection_, 6, 0);
  if (has(XExtension::damage)) damage = xcb_damage_query_version(connection_, 1, 1);
  if (has(XExtension::randr)) randr = xcb_randr_query_version(connection_, 1, 6);
  if (has(XExtension::composite)) composite = xcb_composite_query_version(connection_, 0, 4);
  // Client ids (the pid behind a window) came with version 1.2.
  if (extensionMask_ & bit(XExtension::res)) res = xcb_res_query_version(connection_, 1, 2);

  // Only the negotiation matters; the replies themselves are not needed.
  if (xtest) std::free(xcb_test_get_version_reply(connection_, *xtest, nullptr));
  if (shm) std::free(xcb_shm_query_version_reply(connection_, *shm, nullptr));
  if (xfixes) std::free(xcb_xfixes_query_version_reply(connection_, *xfixes, nullptr));
  if (damage) std::free(xcb_damage_query_version_reply(connection_, *damage, nullptr));
  if (randr) {
    XcbReply<xcb_randr_query_version_reply_t> reply(
        xcb_randr_query_version_reply(connection_, *randr, nullptr));
    // True from RandR 1.5, which brought the monitor requests: 1.4 fails the test, 1.5 and 2.0
    // pass. A missing reply counts as no support, and readMonitors() then reports the whole
    // screen.
    randrMonitors_ = reply && (reply->major_version > 1 ||
                               (reply->major_version == 1 && reply->minor_version >= 5));
  }
  if (composite) std::free(xcb_composite_query_version_reply(connection_, *composite, nullptr));
  if (res) {
    XcbReply<xcb_res_query_version_reply_t> reply(
        xcb_res_query_version_reply(connection_, *res, nullptr));
    // Until this is set, has() denies X-Resource, which is why the request above tests the mask
    // bit directly. Version 1.1 leaves it false, 1.2 sets it.
    clientIds_ = reply && (reply->server_major > 1 ||
                           (reply->server_major == 1 && reply->server_minor >= 2));
  }
}

XConnection::~XConnection() { xcb_disconnect(connection_); }

bool XConnection::has(XExtension extension) const {
  // X-Resource before 1.2 cannot name a window's process, which is all it is used for.
  if (extension == XExtension::res && !clientIds_) return false;
  return extensionMask_ & bit(extension);
}

std::optional<XUnavailable> XConnection::require(
    std::initializer_list<XExtension> extensions) const {
  // Goes through has(), so an X-Resource older than 1.2 is reported as missing too. The order of
  // the list decides which extension is named when several are absent.
  for (auto extension : extensions) {
    if (!has(extension)) {
      return XUnavailable{XUnavailable::Reason::missingExtension,
                          std::string(extensionName(extension))};
    }
  }
  return std::nullopt;
}

bool XConnection::healthy() const { return xcb_connection_has_error(connection_) == 0; }

std::size_t XConnection::discardEvents() const {
  std::size_t count = 0;
  // Polling does not block: the loop ends once no event is waiting or the connection has failed.
  // Each event is a separate allocation that the caller of libxcb must free.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    std::free(event);
    ++count;
  }
  return count;
}

void XConnection::watchMonitors() {
  // A second call does nothing, as the notifications are already selected.
  if (!has(XExtension::randr) || randrEvents_) return;
  const auto* data = xcb_get_extension_data(connection_, &xcb_randr_id);
  if (!data || !data->present) return;
  xcb_randr_select_input(connection_, root_,
                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
  // A monitor that a client defines or removes (xrandr --setmonitor, --delmonitor) comes with no
  // RandR event at all: the server only sends a ConfigureNotify on the root window. The event
  // mask replaces this client's whole selection on the root, so what it already selects stays.
  XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, root_), nullptr));
  // If the attributes cannot be read, the mask holds the structure notifications alone.
  const std::uint32_t mask =
      (attributes ? attributes->your_event_mask : 0u) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  // Without the flush the mask change could stay in the output buffer until something else sends
  // it, and changes until then would go unreported.
  xcb_flush(connection_);
  // Set last, because this value is what makes monitors() start keeping its answer.
  randrEvents_ = data->first_event;
}

void XConnection::noteEvent(std::uint8_t responseType) {
  if (!randrEvents_) return;
  // The top bit marks an event sent by another client through SendEvent; clearing it lets such an
  // event match as well. With a first event number of 89, types 89 and 90 are the two RandR
  // events, and 217 reduces to 89.
  const int type = responseType & 0x7f;
  const int first = *randrEvents_;
  // This connection selects ConfigureNotify on the root window only (watchMonitors).
  if (type != first + XCB_RANDR_SCREEN_CHANGE_NOTIFY && type != first + XCB_RANDR_NOTIFY &&
      type != XCB_CONFIGURE_NOTIFY) {
    return;
  }
  std::lock_guard lock(monitorsMutex_);
  keptMonitors_.reset();
}

std::vector<Monitor> XConnection::monitors() const {
  if (!randrEvents_) return readMonitors();
  // The lock is held across the server query. A noteEvent() on another thread therefore waits
  // until the new list is stored and then drops it, so a change noted during the read is not lost.
  std::lock_guard lock(monitorsMutex_);
  // A failed connection keeps nothing: its answer is empty from then on.
  if (!healthy()) keptMonitors_.reset();
  if (!keptMonitors_) {
    auto read = readMonitors();
    // An empty answer is not kept, so the next call asks again.
    if (read.empty()) return read;
    keptMonitors_ = std::move(read);
  }
  return *keptMonitors_;
}

std::vector<Monitor> XConnection::readMonitors() const {
  std::vector<Monitor> result;
  if (!healthy()) return result;
  if (randrMonitors_) {
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr));
    if (reply) {
      std::vector<xcb_get_atom_name_cookie_t> names;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        const auto* info = it.data;
        Monitor monitor;
        // A monitor without outputs has no output id to use, so the atom of its name serves as the
        // id.
        monitor.id = info->nOutput > 0 ? xcb_randr_monitor_info_outputs(info)[0] : info->name;
        monitor.x = info->x;
        monitor.y = info->y;
        monitor.width = info->width;
        monitor.height = info->height;
        monitor.primary = info->primary != 0;
        result.push_back(monitor);
        // Only sends the request; the replies are collected after the loop, so several monitors
        // share about one round trip. Both vectors grow together, which keeps names[i] matched to
        // result[i].
        names.push_back(xcb_get_atom_name(connection_, info->name));
      }
      for (std::size_t i = 0; i < names.size(); ++i) {
        XcbReply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(connection_, names[i], nullptr));
        // A name that cannot be read leaves the monitor in the list without one.
        if (name) {
          result[i].name.assign(xcb_get_atom_name_name(name.get()),
                                xcb_get_atom_name_name_length(name.get()));
        }
      }
    }
  }
  // Reached without RandR 1.5, after a failed reply, or when the server lists no monitor. Health
  // is checked again because the connection may have broken during the queries, and an empty
  // result must then stay empty.
  if (result.empty() && healthy()) {
    result.push_back(Monitor{0, "screen", 0, 0, screenWidth_, screenHeight_, true});
  }
  return result;
}

}  // namespace tessaranth
