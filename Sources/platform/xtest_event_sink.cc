#include "platform/xtest_event_sink.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>

namespace tessaranth {
namespace {

std::int16_t coordinate(int value) {
  return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

}  // namespace

std::variant<std::unique_ptr<XTestEventSink>, XUnavailable> XTestEventSink::create(
    std::unique_ptr<XConnection> connection) {
  if (auto missing = connection->require({XExtension::xtest})) return *missing;
  auto keyboard = KeyboardMap::create(*connection);
  if (auto* failure = std::get_if<XUnavailable>(&keyboard)) return *failure;
  return std::unique_ptr<XTestEventSink>(new XTestEventSink(
      std::move(connection), std::move(std::get<std::unique_ptr<KeyboardMap>>(keyboard))));
}

XTestEventSink::XTestEventSink(std::unique_ptr<XConnection> connection,
                               std::unique_ptr<KeyboardMap> keyboard)
    : connection_(std::move(connection)), keyboard_(std::move(keyboard)) {}

// Held keys and the keyboard map go first: both put things back while the connection is open.
XTestEventSink::~XTestEventSink() {
  releaseHeldKeys();
  keyboard_.reset();
}

void XTestEventSink::releaseHeldKeys() {
  while (!held_.empty()) key(held_.begin()->first, false);
}

bool XTestEventSink::repeats(XKeycode keycode) {
  auto* c = connection_->raw();
  auto* reply = xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr);
  if (!reply) return true;
  bool on = (reply->auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
  std::free(reply);
  return on;
}

// The core request reaches the core keyboard and every keyboard attached to it, XTest's own
// included, and the server keeps it as the key's XKB per-key repeat.
void XTestEventSink::setRepeat(XKeycode keycode, bool on) {
  const std::uint32_t values[] = {keycode, on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF};
  xcb_change_keyboard_control(connection_->raw(), XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
}

void XTestEventSink::post(std::uint8_t type, std::uint8_t detail, int x, int y) {
  auto* c = connection_->raw();
  xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, connection_->root(), coordinate(x),
                      coordinate(y), 0);
  // Each event leaves at once: the peer's input is interactive.
  xcb_flush(c);
}

void XTestEventSink::motion(int x, int y) { post(XCB_MOTION_NOTIFY, 0, x, y); }

void XTestEventSink::button(std::uint8_t button, bool down) {
  post(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
}

void XTestEventSink::key(XKeycode keycode, bool down) {
  if (down) {
    if (held_.count(keycode)) {
      // The peer's repeat of a held key. The server drops a second press of a key whose repeat
      // is off, so it goes out as X's own repeats reach core clients: a release and a press.
      post(XCB_KEY_RELEASE, keycode);
      post(XCB_KEY_PRESS, keycode);
      return;
    }
    // Off before the press: the server arms its repeat timer when the key goes down.
    held_[keycode] = repeats(keycode);
    setRepeat(keycode, false);
    post(XCB_KEY_PRESS, keycode);
    return;
  }
  post(XCB_KEY_RELEASE, keycode);
  if (auto it = held_.find(keycode); it != held_.end()) {
    if (it->second) {
      setRepeat(keycode, true);
      // A round trip: the local keyboard repeats again before anything else happens.
      auto* c = connection_->raw();
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    held_.erase(it);
  }
}

std::optional<KeyStroke> XTestEventSink::strokeFor(char32_t c) { return keyboard_->strokeFor(c); }

void XTestEventSink::restoreSpareKeys() { keyboard_->restoreSpareKeys(); }

std::optional<PointerLocation> XTestEventSink::pointer() {
  auto* c = connection_->raw();
  auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr);
  keyboard_->processEvents();
  if (!reply) return std::nullopt;
  PointerLocation location{reply->root_x, reply->root_y};
  std::free(reply);
  return location;
}

std::vector<Monitor> XTestEventSink::monitors() {
  auto result = connection_->monitors();
  keyboard_->processEvents();
  return result;
}

}  // namespace tessaranth
