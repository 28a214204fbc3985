/*
 * Acts as the application that receives the input a test causes. showFocusedWindow() covers the
 * screen and takes the keyboard and pointer; waitFor() then reads the events and hands them to the
 * test's condition, and report() tells what went wrong when none matched. The remaining methods
 * ask the server directly for its keyboard mapping, key states and pointer, so they need no
 * window.
 */
#include "support/x_test_client.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tessaranth::test {

struct XTestClient::Impl {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t window = 0;
  // What report() tells: how the grabs went, and the key events waitFor dropped.
  std::string grabs = "no window shown";
  int droppedKeys = 0;
  std::string lastDroppedKey;

  // Converts an X event to ours; nothing for the kinds the tests do not look at.
  static std::optional<Event> convert(const xcb_generic_event_t* e) {
    // The mask removes the bit that marks events sent by another client. Presses and releases
    // share one layout, so one cast serves both. Positions are taken relative to the root window,
    // and the state is the one just before the event: the press of Shift itself does not show
    // Shift yet.
    switch (e->response_type & 0x7f) {
      case XCB_MOTION_NOTIFY: {
        auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(e);
        return Event{Event::Kind::motion, 0, m->root_x, m->root_y, m->state};
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* b = reinterpret_cast<const xcb_button_press_event_t*>(e);
        auto kind = (e->response_type & 0x7f) == XCB_BUTTON_PRESS ? Event::Kind::buttonPress
                                                                  : Event::Kind::buttonRelease;
        return Event{kind, b->detail, b->root_x, b->root_y, b->state};
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* k = reinterpret_cast<const xcb_key_press_event_t*>(e);
        auto kind = (e->response_type & 0x7f) == XCB_KEY_PRESS ? Event::Kind::keyPress
                                                               : Event::Kind::keyRelease;
        return Event{kind, k->detail, k->root_x, k->root_y, k->state};
      }
      // The server sends this to clients without being asked to, so it needs no bit in the
      // window's event mask.
      case XCB_MAPPING_NOTIFY:
        return Event{Event::Kind::mappingChanged};
      default:
        return std::nullopt;
    }
  }
};

XTestClient::XTestClient(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(impl_->c)) {
    // A failed connection must still be disconnected, and the destructor will not run after the
    // throw.
    xcb_disconnect(impl_->c);
    impl_->c = nullptr;
    throw std::runtime_error("the test client cannot connect to " + display);
  }
  impl_->screen = xcb_setup_roots_iterator(xcb_get_setup(impl_->c)).data;
}

XTestClient::~XTestClient() {
  if (impl_->c) xcb_disconnect(impl_->c);
}

void XTestClient::showFocusedWindow() {
  auto* c = impl_->c;
  auto* screen = impl_->screen;
  impl_->window = xcb_generate_id(c);
  // The values must stand in the order of their mask bits, override-redirect before the event
  // mask, whatever order the flags are written in below.
  const std::uint32_t values[] = {1,  // override-redirect: no window manager in the way
                                  XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                      XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_POINTER_MOTION |
                                      XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, impl_->window, screen->root, 0, 0,
                    screen->width_in_pixels, screen->height_in_pixels, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, impl_->window);
  // Focus can only go to a window that is viewable. Being override-redirect, the window is mapped
  // by the server at once, so the focus request right behind it finds it so.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, impl_->window, XCB_CURRENT_TIME);
  // A round trip: the window is up and focused before anything is posted.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // Other tests' programs share this server and may map or focus a window meanwhile, which would
  // take what the host posts: the window grabs the keyboard and the pointer as well (released with
  // the connection). A grab another client holds is asked for again until it is free, for up to
  // ten seconds (that client's own test ends it), and then the focus alone decides.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool keyboardHeld = false;
  bool pointerHeld = false;
  // The two grabs are independent: one that has been won is kept while the other is tried again
  // every 50 ms.
  while (!(keyboardHeld && pointerHeld) && std::chrono::steady_clock::now() < deadline) {
    if (!keyboardHeld) {
      auto* reply =
          xcb_grab_keyboard_reply(c,
                                  xcb_grab_keyboard(c, 0, impl_->window, XCB_CURRENT_TIME,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                  nullptr);
      keyboardHeld = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
      std::free(reply);
    }
    if (!pointerHeld) {
      // A pointer grab reports by its own event mask and not by the window's, so the buttons and
      // motion are named again.
      auto* reply = xcb_grab_pointer_reply(
          c,
          xcb_grab_pointer(c, 0, impl_->window,
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                               XCB_EVENT_MASK_POINTER_MOTION,
                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                           XCB_CURRENT_TIME),
          nullptr);
      pointerHeld = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
      std::free(reply);
    }
    if (!(keyboardHeld && pointerHeld)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A missing grab does not fail the call; it is kept as text, so that a later failure can be
  // explained by it.
  impl_->grabs = std::string("keyboard ") + (keyboardHeld ? "grabbed" : "held by another client") +
                 ", pointer " + (pointerHeld ? "grabbed" : "held by another client");
}

// Reads for example: "keyboard grabbed, pointer grabbed; key events dropped while waiting: 1 (the
// last press of key code 38, state 0)".
std::string XTestClient::report() const {
  return impl_->grabs +
         "; key events dropped while waiting: " + std::to_string(impl_->droppedKeys) +
         (impl_->lastDroppedKey.empty() ? "" : " (the last " + impl_->lastDroppedKey + ")");
}

std::optional<XTestClient::Event> XTestClient::waitFor(
    const std::function<bool(const Event&)>& matches) {
  return waitFor(matches, {}, std::chrono::seconds(20));
}

// Events that do not match are dropped for good, so a test must wait for events in the order they
// come. Dropped keys are counted for report(); other kinds go without a trace.
std::optional<XTestClient::Event> XTestClient::waitFor(
    const std::function<bool(const Event&)>& matches, const std::function<void()>& pump,
    std::chrono::milliseconds limit) {
  auto* c = impl_->c;
  auto deadline = std::chrono::steady_clock::now() + limit;
  xcb_flush(c);
  while (true) {
    // What has already arrived is looked at before the time is, so even a limit of zero finds an
    // event that is waiting.
    while (auto* e = xcb_poll_for_event(c)) {
      auto event = Impl::convert(e);
      std::free(e);
      if (event && matches(*event)) return event;
      if (event &&
          (event->kind == Event::Kind::keyPress || event->kind == Event::Kind::keyRelease)) {
        ++impl_->droppedKeys;
        impl_->lastDroppedKey =
            std::string(event->kind == Event::Kind::keyPress ? "press" : "release") +
            " of key code " + std::to_string(event->detail) + ", state " +
            std::to_string(event->state);
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A broken connection will bring no more events, so the wait ends early.
    if (left.count() <= 0 || xcb_connection_has_error(c)) return std::nullopt;
    // The pump runs once per turn, after the events are drained. Capping the wait at 10 ms keeps
    // it called regularly even when the X server is silent.
    if (pump) {
      pump();
      left = std::min(left, std::chrono::milliseconds(10));
    }
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// Asks for the symbols of this one key code; the level is an index into them, so for a key with a
// and A level 1 gives A. Returns 0 when there is no reply or no symbol.
std::uint32_t XTestClient::keysymOf(int keycode, int level) {
  auto* c = impl_->c;
  auto* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(keycode), 1), nullptr);
  if (!reply) return 0;
  const auto* symbols = xcb_get_keyboard_mapping_keysyms(reply);
  int count = xcb_get_keyboard_mapping_keysyms_length(reply);
  std::uint32_t symbol = 0;
  // A level without its own symbol repeats the first, as the core protocol reads it.
  if (level < count && symbols[level] != 0) {
    symbol = symbols[level];
  } else if (count > 0) {
    symbol = symbols[0];
  }
  std::free(reply);
  return symbol;
}

bool XTestClient::keyRepeats(int keycode) {
  auto* c = impl_->c;
  auto* reply = xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr);
  if (!reply) throw std::runtime_error("the test client cannot read the keyboard control");
  // The key repeats only if the global switch and its own bit are both on. The bits are packed
  // eight to a byte: key code 38 is bit 6 of byte 4. The 32 bytes cover key codes 0 to 255.
  bool on = reply->global_auto_repeat == XCB_AUTO_REPEAT_MODE_ON &&
            ((reply->auto_repeats[keycode / 8] >> (keycode % 8)) & 1);
  std::free(reply);
  return on;
}

char32_t XTestClient::characterOf(int keycode, bool shift) {
  auto symbol = keysymOf(keycode, shift ? 1 : 0);
  // 0 stands both for a key without a symbol and for a symbol that is no character, such as Shift.
  return symbol ? static_cast<char32_t>(xkb_keysym_to_utf32(symbol)) : 0;
}

bool XTestClient::keyDown(int keycode) {
  auto* c = impl_->c;
  auto* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  // Throws instead of returning false, which a test would take for a key that is up.
  if (!reply) throw std::runtime_error("the test client cannot read the key map");
  // The server's own view of the key, independent of the events read so far; packed as in
  // keyRepeats(), so key code 50 is bit 2 of byte 6.
  const bool down = (reply->keys[keycode / 8] >> (keycode % 8)) & 1;
  std::free(reply);
  return down;
}

bool XTestClient::buttonDown(int button) {
  if (button < 1 || button > 5)
    throw std::invalid_argument("the core pointer shows buttons 1 to 5");
  auto* c = impl_->c;
  auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, impl_->screen->root), nullptr);
  if (!reply) throw std::runtime_error("the test client cannot read the pointer");
  // The button bits lie side by side in the mask, starting at 0x100 for button 1; button 3 is
  // therefore 0x400.
  const bool down = reply->mask & (XCB_BUTTON_MASK_1 << (button - 1));
  std::free(reply);
  return down;
}

}  // namespace tessaranth::test
