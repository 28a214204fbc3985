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

// The keyboard map goes first: it maps its spare keys back while the connection is open.
XTestEventSink::~XTestEventSink() { keyboard_.reset(); }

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
  post(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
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
