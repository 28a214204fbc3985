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

#include "platform/ewmh.h"
#include "platform/xcb_reply.h"

namespace tessaranth {

namespace {

constexpr std::uint32_t kToggle = 2;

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
  std::optional<Ewmh> atoms;
  std::string displayName;

  xcb_connection_t* c() const { return x->raw(); }

  // Before each request. This connection reads no events, so what X sends it anyway (the errors
  // of unchecked requests, MappingNotify) goes here rather than piling up in libxcb. A connection
  // that broke (libxcb ends a whole connection for some failures of a single request) is
  // replaced by a new one to the same display, so that one failed request fails alone and the
  // next one goes out; false when the display cannot be reached.
  bool ready() {
    if (x->healthy()) {
      x->discardEvents();
      return true;
    }
    auto opened = XConnection::open(displayName);
    auto* made = std::get_if<std::unique_ptr<XConnection>>(&opened);
    if (!made) return false;
    // The atoms were interned through the old connection, which they name.
    atoms.reset();
    x = std::move(*made);
    return true;
  }

  // Interned on first use, on the input queue, so that making the control waits for nothing.
  const Ewmh& ewmh() {
    if (!atoms) atoms.emplace(*x);
    return *atoms;
  }

  std::optional<std::uint32_t> cardinal(EwmhAtom name) {
    auto values = ewmh().items(x->root(), name, XCB_ATOM_CARDINAL);
    if (values.empty()) return std::nullopt;
    return values.front();
  }

  bool send(xcb_window_t window, EwmhAtom type, const Ewmh::ClientMessage& data) {
    return ewmh().sendToRootChecked(window, type, data);
  }

  bool iconify(xcb_window_t window) {
    return send(window, EwmhAtom::wmChangeState, {Ewmh::kIconicState});
  }
};

XDesktopControl::XDesktopControl(std::unique_ptr<XConnection> connection,
                                 std::shared_ptr<SystemBus> bus)
    : impl_(std::make_unique<Impl>()) {
  impl_->displayName = connection->displayName();
  impl_->x = std::move(connection);
  impl_->bus = std::move(bus);
}

XDesktopControl::~XDesktopControl() = default;

std::optional<XKeycode> XDesktopControl::keycodeFor(std::uint32_t keysym) {
  if (!impl_->ready()) return std::nullopt;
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
  if (!impl_->ready()) return false;
  auto showing = impl_->cardinal(EwmhAtom::netShowingDesktop);
  return impl_->send(impl_->x->root(), EwmhAtom::netShowingDesktop,
                     {showing.value_or(0) ? 0u : 1u});
}

bool XDesktopControl::moveDesktop(int delta) {
  if (!impl_->ready()) return false;
  auto current = impl_->cardinal(EwmhAtom::netCurrentDesktop);
  auto count = impl_->cardinal(EwmhAtom::netNumberOfDesktops);
  if (!current || !count) return false;
  auto target = neighbourDesktop(*current, *count, delta);
  if (!target) return false;
  return impl_->send(impl_->x->root(), EwmhAtom::netCurrentDesktop, {*target, XCB_CURRENT_TIME});
}

bool XDesktopControl::iconifyActiveWindow() {
  if (!impl_->ready()) return false;
  auto active = impl_->ewmh().activeWindow();
  return active && impl_->iconify(*active);
}

bool XDesktopControl::iconifyActiveApp() {
  if (!impl_->ready()) return false;
  const auto& ewmh = impl_->ewmh();
  auto active = ewmh.activeWindow();
  if (!active) return false;
  auto pid = ewmh.pids({*active}).front();
  if (!pid) return impl_->iconify(*active);
  const auto clients = ewmh.clientList();
  const auto pids = ewmh.pids(clients);
  bool any = false;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (pids[i] == pid) any = impl_->iconify(clients[i]) || any;
  }
  return any;
}

bool XDesktopControl::toggleActiveFullScreen() {
  if (!impl_->ready()) return false;
  const auto& ewmh = impl_->ewmh();
  auto active = ewmh.activeWindow();
  if (!active) return false;
  auto fullScreen = ewmh.atom(EwmhAtom::netWmStateFullscreen);
  return fullScreen != XCB_ATOM_NONE &&
         impl_->send(*active, EwmhAtom::netWmState, {kToggle, fullScreen, 0, Ewmh::kSourcePager});
}

bool XDesktopControl::canSwitchDisplayOff() {
  return impl_->ready() && impl_->x->has(XExtension::dpms);
}

bool XDesktopControl::displayOff() {
  // Asked first: a DPMS request to a server without the extension would end the connection.
  if (!canSwitchDisplayOff()) return false;
  auto* c = impl_->c();
  XcbReply<xcb_dpms_capable_reply_t> capable(
      xcb_dpms_capable_reply(c, xcb_dpms_capable(c), nullptr));
  if (!capable || !capable->capable) return false;
  XcbReply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
  if (!info) return false;
  // Forcing a level needs DPMS enabled, as `xset dpms force off` does it; it stays enabled once
  // the display is off (disabling it switches the display on again), and goes back to disabled
  // when the display could not be switched off.
  if (!info->state) {
    XcbReply<xcb_generic_error_t> enableError(xcb_request_check(c, xcb_dpms_enable_checked(c)));
    if (enableError) return false;
  }
  XcbReply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_dpms_force_level_checked(c, XCB_DPMS_DPMS_MODE_OFF)));
  if (error && !info->state) {
    XcbReply<xcb_generic_error_t> disableError(xcb_request_check(c, xcb_dpms_disable_checked(c)));
  }
  return !error;
}

bool XDesktopControl::lockSession() {
  if (!impl_->bus) return false;
  auto reply = impl_->bus->call({"org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                 "org.freedesktop.login1.Session"},
                                "Lock", "", {});
  return reply.has_value();
}

}  // namespace tessaranth
