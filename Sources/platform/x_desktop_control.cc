#include "platform/x_desktop_control.h"

#include <xcb/dpms.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/xcb_reply.h"

namespace tessaranth {

namespace {

constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kToggle = 2;
// Client messages from a pager or similar tool, as EWMH names the source indication.
constexpr std::uint32_t kSourcePager = 2;

}  // namespace

std::optional<std::uint32_t> neighbourDesktop(std::uint32_t current, std::uint32_t count,
                                              int delta) {
  auto target = static_cast<std::int64_t>(current) + delta;
  if (target < 0 || target >= static_cast<std::int64_t>(count)) return std::nullopt;
  return static_cast<std::uint32_t>(target);
}

struct XDesktopControl::Impl {
  std::unique_ptr<XConnection> x;
  std::shared_ptr<SystemBus> bus;

  xcb_connection_t* c() const { return x->raw(); }

  xcb_atom_t atom(const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c(), xcb_intern_atom(c(), 0, static_cast<std::uint16_t>(std::string(name).size()), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The 32-bit values of a CARDINAL or WINDOW property; empty when absent.
  std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name, xcb_atom_t type) {
    auto property = atom(name);
    if (property == XCB_ATOM_NONE) return {};
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c(), xcb_get_property(c(), 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->format != 32) return {};
    const int length = xcb_get_property_value_length(reply.get());
    if (length < 4) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    std::vector<std::uint32_t> result(static_cast<std::size_t>(length) / 4);
    std::copy_n(values, result.size(), result.begin());
    return result;
  }

  std::optional<std::uint32_t> cardinal(xcb_window_t window, const char* name, xcb_atom_t type) {
    auto values = cardinals(window, name, type);
    if (values.empty()) return std::nullopt;
    return values.front();
  }

  std::optional<xcb_window_t> activeWindow() {
    auto window = cardinal(x->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    return *window;
  }

  bool send(xcb_window_t window, const char* type, std::array<std::uint32_t, 5> data) {
    auto typeAtom = atom(type);
    if (typeAtom == XCB_ATOM_NONE) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = typeAtom;
    for (std::size_t i = 0; i < data.size(); ++i) event.data.data32[i] = data[i];
    auto cookie = xcb_send_event_checked(
        c(), 0, x->root(),
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&event));
    XcbReply<xcb_generic_error_t> error(xcb_request_check(c(), cookie));
    return !error;
  }

  bool iconify(xcb_window_t window) { return send(window, "WM_CHANGE_STATE", {kIconicState}); }
};

XDesktopControl::XDesktopControl(std::unique_ptr<XConnection> connection,
                                 std::shared_ptr<SystemBus> bus)
    : impl_(std::make_unique<Impl>(Impl{std::move(connection), std::move(bus)})) {}

XDesktopControl::~XDesktopControl() = default;

std::optional<XKeycode> XDesktopControl::keycodeFor(std::uint32_t keysym) {
  auto* c = impl_->c();
  const auto* setup = xcb_get_setup(c);
  auto first = setup->min_keycode;
  auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  XcbReply<xcb_get_keyboard_mapping_reply_t> reply(
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr));
  if (!reply || reply->keysyms_per_keycode == 0) return std::nullopt;
  const auto* symbols = xcb_get_keyboard_mapping_keysyms(reply.get());
  auto length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
  for (int i = 0; i < length; i += reply->keysyms_per_keycode) {
    if (symbols[i] == keysym) return static_cast<XKeycode>(first + i / reply->keysyms_per_keycode);
  }
  return std::nullopt;
}

bool XDesktopControl::toggleShowingDesktop() {
  auto showing = impl_->cardinal(impl_->x->root(), "_NET_SHOWING_DESKTOP", XCB_ATOM_CARDINAL);
  return impl_->send(impl_->x->root(), "_NET_SHOWING_DESKTOP", {showing.value_or(0) ? 0u : 1u});
}

bool XDesktopControl::moveDesktop(int delta) {
  auto root = impl_->x->root();
  auto current = impl_->cardinal(root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
  auto count = impl_->cardinal(root, "_NET_NUMBER_OF_DESKTOPS", XCB_ATOM_CARDINAL);
  if (!current || !count) return false;
  auto target = neighbourDesktop(*current, *count, delta);
  if (!target) return false;
  return impl_->send(root, "_NET_CURRENT_DESKTOP", {*target, XCB_CURRENT_TIME});
}

bool XDesktopControl::iconifyActiveWindow() {
  auto active = impl_->activeWindow();
  return active && impl_->iconify(*active);
}

bool XDesktopControl::iconifyActiveApp() {
  auto active = impl_->activeWindow();
  if (!active) return false;
  auto pid = impl_->cardinal(*active, "_NET_WM_PID", XCB_ATOM_CARDINAL);
  if (!pid) return impl_->iconify(*active);
  bool any = false;
  for (auto window : impl_->cardinals(impl_->x->root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW)) {
    if (impl_->cardinal(window, "_NET_WM_PID", XCB_ATOM_CARDINAL) == pid) {
      any = impl_->iconify(window) || any;
    }
  }
  return any;
}

bool XDesktopControl::toggleActiveFullScreen() {
  auto active = impl_->activeWindow();
  if (!active) return false;
  auto fullScreen = impl_->atom("_NET_WM_STATE_FULLSCREEN");
  return fullScreen != XCB_ATOM_NONE &&
         impl_->send(*active, "_NET_WM_STATE", {kToggle, fullScreen, 0, kSourcePager});
}

bool XDesktopControl::displayOff() {
  auto* c = impl_->c();
  XcbReply<xcb_dpms_capable_reply_t> capable(
      xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr));
  if (!capable || !capable->capable) return false;
  // Forcing a level needs DPMS enabled, as `xset dpms force off` does it.
  XcbReply<xcb_generic_error_t> enableError(xcb_request_check(c, xcb_dpms_enable_checked(c)));
  XcbReply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_dpms_force_level_checked(c, XCB_DPMS_DPMS_MODE_OFF)));
  return !enableError && !error;
}

bool XDesktopControl::lockSession() {
  if (!impl_->bus) return false;
  auto reply = impl_->bus->call({"org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                 "org.freedesktop.login1.Session"},
                                "Lock", "", {});
  return reply.has_value();
}

}  // namespace tessaranth
