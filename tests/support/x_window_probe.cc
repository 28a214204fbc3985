/*
 * Talks to an X server over a connection of its own, reading window state and sending the events
 * and input that a window manager or a user would cause. Reads are round trips: the call blocks
 * for the reply, and a null one, which is how xcb reports an error here, becomes an empty, zero or
 * false result. Property names turn into atoms through a cache kept with the connection. Calls
 * that only send end in sync(), so the server has handled them on return; other clients may still
 * have to react, which waitFor() is for.
 */
#include "support/x_window_probe.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "platform/xcb_reply.h"
#include "support/wait_until.h"

namespace tessaranth::test {

// Owns the xcb connection and the atoms looked up over it. Atom numbers belong to one server, so
// the cache goes with the connection.
struct XWindowProbe::Connection {
  xcb_connection_t* c = nullptr;
  std::map<std::string, xcb_atom_t> atoms;
  ~Connection() {
    // xcb_connect returns an object even when it fails, and that must be released too. This also
    // runs when the probe's constructor throws, as connection_ is already built by then.
    if (c) xcb_disconnect(c);
  }
};

namespace {

// Reads up to 1 << 16 units of four bytes, 262144 bytes, without deleting the property; a longer
// value is cut there. Any type is accepted, so callers look at the type and format in the reply.
XcbReply<xcb_get_property_reply_t> getProperty(xcb_connection_t* c, xcb_window_t window,
                                               xcb_atom_t property) {
  return XcbReply<xcb_get_property_reply_t>(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr));
}

}  // namespace

XWindowProbe::XWindowProbe(const std::string& display)
    : connection_(std::make_unique<Connection>()) {
  connection_->c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection_->c)) {
    throw std::runtime_error("the window probe cannot connect to " + display);
  }
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_->c)).data->root;
}

XWindowProbe::~XWindowProbe() = default;

// Asks the server only for names not yet cached. The 0 for only_if_exists makes the server create
// an unknown atom, so a name nobody has used still gives a valid one. A failed reply is cached
// too, as XCB_ATOM_NONE.
std::uint32_t XWindowProbe::atom(const std::string& name) {
  if (auto it = connection_->atoms.find(name); it != connection_->atoms.end()) return it->second;
  xcb_connection_t* c = connection_->c;
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  connection_->atoms.emplace(name, value);
  return value;
}

std::optional<std::string> XWindowProbe::bytes(std::uint32_t window, const std::string& property) {
  auto reply = getProperty(connection_->c, window, atom(property));
  // An absent property still gets a reply, with type none and format 0, so a null check alone
  // would not tell it from an empty one.
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<std::uint32_t> XWindowProbe::items(std::uint32_t window, const std::string& property) {
  auto reply = getProperty(connection_->c, window, atom(property));
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes whatever the format: 20 bytes give 20 / 4 = 5 items.
  return {data, data + xcb_get_property_value_length(reply.get()) / 4};
}

std::uint32_t XWindowProbe::typeOf(std::uint32_t window, const std::string& property) {
  auto reply = getProperty(connection_->c, window, atom(property));
  return reply ? reply->type : 0;
}

bool XWindowProbe::exists(std::uint32_t window) {
  xcb_connection_t* c = connection_->c;
  XcbReply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  return geometry != nullptr;
}

bool XWindowProbe::viewable(std::uint32_t window) {
  xcb_connection_t* c = connection_->c;
  XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<XWindowFrame> XWindowProbe::clientArea(std::uint32_t window) {
  xcb_connection_t* c = connection_->c;
  // Both requests go out before the first wait, so the replies cost one round trip. The position
  // comes from translating the window's own (0, 0), because geometry gives x and y relative to the
  // parent, which may be a window manager's frame.
  auto geometryCookie = xcb_get_geometry(c, window);
  auto translateCookie = xcb_translate_coordinates(c, window, root_, 0, 0);
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> translated(
      xcb_translate_coordinates_reply(c, translateCookie, nullptr));
  if (!geometry || !translated) return std::nullopt;
  return XWindowFrame{translated->dst_x, translated->dst_y, geometry->width, geometry->height};
}

std::optional<std::uint32_t> XWindowProbe::pixel(std::uint32_t window, int x, int y) {
  xcb_connection_t* c = connection_->c;
  XcbReply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), 1, 1, 0xffffffffu),
      nullptr));
  // A depth-24 true-colour pixel comes as 32 bits, blue in the lowest byte.
  if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) < 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_image_data(image.get()), sizeof value);
  // Drops the unused top byte, so 0xff336699 becomes 0x336699.
  return value & 0xffffffu;
}

std::uint32_t XWindowProbe::inputFocus() {
  xcb_connection_t* c = connection_->c;
  XcbReply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return focus ? focus->focus : 0;
}

void XWindowProbe::sendToWindow(std::uint32_t window, const std::string& type,
                                const std::array<std::uint32_t, 5>& data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(type);
  std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
  // With an empty event mask the server delivers to the client that created the window, whatever
  // events it selected.
  xcb_send_event(connection_->c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  sync();
}

void XWindowProbe::sendToRoot(std::uint32_t window, const std::string& type,
                              const std::array<std::uint32_t, 5>& data) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom(type);
  std::memcpy(event.data.data32, data.data(), sizeof event.data.data32);
  // The event goes to clients that selected either substructure mask on the root, which is how a
  // window manager listens; event.window still names the window the request is about.
  xcb_send_event(connection_->c, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  sync();
}

void XWindowProbe::typeKey(int keycode, const std::vector<int>& held) {
  xcb_connection_t* c = connection_->c;
  const auto fake = [c](std::uint8_t type, int code) {
    xcb_test_fake_input(c, type, static_cast<std::uint8_t>(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
  };
  // With held {50, 64} and keycode 24 the server sees presses of 50, 64, 24 and then releases of
  // 24, 64, 50, so the modifiers are down for the whole stroke.
  for (const int modifier : held) fake(XCB_KEY_PRESS, modifier);
  fake(XCB_KEY_PRESS, keycode);
  fake(XCB_KEY_RELEASE, keycode);
  for (auto it = held.rbegin(); it != held.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
  sync();
}

int XWindowProbe::keycodeOf(std::uint32_t keysym) {
  xcb_connection_t* c = connection_->c;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - first + 1;
  XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr));
  if (!mapping) return 0;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int perKey = mapping->keysyms_per_keycode;
  // The symbols form one flat array with perKey entries for each key, the plain level first. With
  // first 8 and perKey 7, key 30 is read at index 210 and returned as 38. The lowest matching key
  // code wins.
  for (int key = 0; key < count; ++key) {
    if (perKey > 0 && symbols[key * perKey] == keysym) return first + key;
  }
  return 0;
}

void XWindowProbe::click(int x, int y, int button, std::chrono::milliseconds settle) {
  xcb_connection_t* c = connection_->c;
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  // Gets the motion to the server before the pause; left in xcb's buffer it would arrive together
  // with the press, and the window would have no time to react.
  sync();
  std::this_thread::sleep_for(settle);
  const auto detail = static_cast<std::uint8_t>(button);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void XWindowProbe::pointTo(int x, int y) {
  xcb_test_fake_input(connection_->c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
  sync();
}

void XWindowProbe::pressButton(int button) {
  xcb_test_fake_input(connection_->c, XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button),
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void XWindowProbe::releaseButton(int button) {
  xcb_test_fake_input(connection_->c, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button),
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void XWindowProbe::move(std::uint32_t window, int x, int y) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
  xcb_configure_window(connection_->c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  sync();
}

// The server handles one connection's requests in order, so the reply to this cheap query proves
// that the earlier ones are done. The answer itself is not used.
void XWindowProbe::sync() {
  xcb_connection_t* c = connection_->c;
  XcbReply<xcb_get_input_focus_reply_t> ignored(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool XWindowProbe::pointerFree() {
  xcb_connection_t* c = connection_->c;
  XcbReply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
      c,
      xcb_grab_pointer(c, 0, root_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                       XCB_CURRENT_TIME),
      nullptr));
  if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) return false;
  // The grab succeeded, so the probe itself now holds the pointer and must let it go; the sync
  // makes sure of that before the caller goes on.
  xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  sync();
  return true;
}

bool XWindowProbe::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test::waitUntil(done, timeout, std::chrono::milliseconds(20));
}

}  // namespace tessaranth::test
