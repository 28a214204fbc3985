/*
 * Finds the key stroke that types a character on an X display. A lookup drains the waiting events,
 * tries the characters already put on spare keys, reloads the keymap if an event marked it stale,
 * then asks the server for the lock state and rebuilds the character table when that state has
 * changed. A character missing from the table is mapped onto a spare key code, which keeps it
 * until the code is reused or the spare keys are restored. None of this state has a lock of its
 * own.
 */
#include "platform/keyboard_map.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "platform/xcb_reply.h"
#include "platform/xcb_xkb.h"

namespace tessaranth {
namespace {

struct ContextDeleter {
  void operator()(xkb_context* p) const { xkb_context_unref(p); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* p) const { xkb_keymap_unref(p); }
};
struct StateDeleter {
  void operator()(xkb_state* p) const { xkb_state_unref(p); }
};

// Characters that are not text: typing them would press Backspace, Escape or Delete.
bool isControl(char32_t c) {
  // Surrogates and values past 0x10ffff are refused as well, since they are no Unicode characters.
  // Tab (0x09) and line feed (0x0a) fall in the first range, so they get no stroke.
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff);
}

// The layout and lock state that decide what a key types.
struct LockState {
  std::uint32_t lockedMods = 0;
  std::uint32_t group = 0;
  bool operator==(const LockState&) const = default;
};

}  // namespace

struct KeyboardMap::Impl {
  XConnection& x;
  xcb_connection_t* c;
  std::int32_t device;
  std::uint8_t xkbEventBase;
  std::unique_ptr<xkb_context, ContextDeleter> context;
  std::unique_ptr<xkb_keymap, KeymapDeleter> keymap;
  // A state of our own for asking "what would this key type with these modifiers".
  std::unique_ptr<xkb_state, StateDeleter> scratch;
  // Set by processEvents and cleared by a successful loadKeymap; after a failed reload it stays
  // set, so a later lookup tries again.
  bool keymapStale = false;

  std::unordered_map<char32_t, KeyStroke> strokes;
  // The lock state the table was built for. Empty after a keymap load, and an empty optional
  // equals no state, so the next table lookup rebuilds.
  std::optional<LockState> strokesState;

  // Key codes free for characters no key types: those without symbols, plus those we mapped.
  std::vector<XKeycode> spares;
  struct Assignment {
    XKeycode keycode;
    char32_t character;
    std::uint64_t lastUse;
  };
  std::vector<Assignment> assigned;
  // A counter, not a clock: each use of an assigned key takes the next number, so the smallest
  // lastUse is the key idle longest.
  std::uint64_t uses = 0;

  Impl(XConnection& connection, std::int32_t deviceId, std::uint8_t eventBase)
      : x(connection), c(connection.raw()), device(deviceId), xkbEventBase(eventBase) {}

  bool loadKeymap() {
    std::unique_ptr<xkb_keymap, KeymapDeleter> fresh(
        xkb_x11_keymap_new_from_device(context.get(), c, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // Nothing has been touched yet, so a failed load leaves the old keymap, table and spares in
    // place.
    if (!fresh) return false;
    keymap = std::move(fresh);
    scratch.reset(xkb_state_new(keymap.get()));
    strokes.clear();
    strokesState.reset();
    spares.clear();
    // Core X key codes run from 8 to 255. The clamp lets each one fit an XKeycode, and a lower
    // bound of at least 8 keeps the unsigned countdown below from wrapping past zero.
    auto low = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap.get()), 8);
    auto high = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap.get()), 255);
    for (auto key = high; key >= low; --key) {
      // A key we mapped may have symbols in the fresh keymap and would no longer look free, so it
      // is recognised by its code.
      bool ours = std::any_of(assigned.begin(), assigned.end(),
                              [&](const Assignment& a) { return a.keycode == key; });
      if (ours || xkb_keymap_num_layouts_for_key(keymap.get(), key) == 0) {
        spares.push_back(static_cast<XKeycode>(key));
      }
    }
    keymapStale = false;
    return true;
  }

  void processEvents() {
    while (auto* event = xcb_poll_for_event(c)) {
      // The connection's other users hear of what concerns them (the monitors' changes).
      x.noteEvent(event->response_type);
      // The top bit only marks an event sent by another client. The XKB events share one event
      // code, and their second byte tells them apart.
      if ((event->response_type & 0x7f) == xkbEventBase) {
        auto xkbType = reinterpret_cast<const std::uint8_t*>(event)[1];
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
          keymapStale = true;
        }
      }
      std::free(event);
    }
  }

  // Lock changes are not among the events selected in create, so this asks the server and waits
  // for its reply.
  std::optional<LockState> lockState() {
    XcbReply<xcb_xkb_get_state_reply_t> reply(xcb_xkb_get_state_reply(
        c, xcb_xkb_get_state(c, static_cast<std::uint16_t>(device)), nullptr));
    if (!reply) return std::nullopt;
    return LockState{reply->lockedMods, reply->group};
  }

  void buildStrokes(const LockState& state) {
    strokes.clear();
    auto shiftIndex = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    xkb_mod_mask_t shiftMask = shiftIndex == XKB_MOD_INVALID ? 0 : (1u << shiftIndex);
    auto low = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap.get()), 8);
    auto high = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap.get()), 255);
    // Unshifted first, so a character reachable both ways is typed without Shift.
    for (bool shift : {false, true}) {
      if (shift && shiftMask == 0) break;
      // The reply's group is already the effective one, so it goes in whole as the locked layout,
      // with the depressed and latched layouts left at 0.
      xkb_state_update_mask(scratch.get(), shift ? shiftMask : 0, 0, state.lockedMods, 0, 0,
                            state.group);
      for (auto key = low; key <= high; ++key) {
        auto character = static_cast<char32_t>(xkb_state_key_get_utf32(scratch.get(), key));
        if (character == 0 || isControl(character)) continue;
        // The first entry wins: without Shift before with Shift, then the lowest key code. If keys
        // 20 and 30 both give a character unshifted, 20 is kept.
        strokes.try_emplace(character, KeyStroke{static_cast<XKeycode>(key), shift, false});
      }
    }
    strokesState = state;
  }

  std::optional<KeyStroke> assignSpare(char32_t character) {
    xkb_keysym_t keysym = xkb_utf32_to_keysym(character);
    if (keysym == XKB_KEY_NoSymbol || spares.empty()) return std::nullopt;
    XKeycode keycode = 0;
    // The spares list also holds the keys already assigned, so look for the first one that no
    // assignment uses.
    auto unused = std::find_if(spares.begin(), spares.end(), [&](XKeycode key) {
      return std::none_of(assigned.begin(), assigned.end(),
                          [&](const Assignment& a) { return a.keycode == key; });
    });
    if (unused != spares.end()) {
      keycode = *unused;
    } else {
      // All spares are in use: take the one used longest ago.
      auto oldest = std::min_element(
          assigned.begin(), assigned.end(),
          [](const Assignment& a, const Assignment& b) { return a.lastUse < b.lastUse; });
      keycode = oldest->keycode;
      assigned.erase(oldest);
    }
    // The same symbol with and without Shift, so the character does not depend on the Shift state.
    const xcb_keysym_t symbols[2] = {keysym, keysym};
    xcb_change_keyboard_mapping(c, 1, keycode, 2, symbols);
    // xcb only queues requests; the flush sends the mapping off before the caller gets the stroke.
    xcb_flush(c);
    assigned.push_back(Assignment{keycode, character, ++uses});
    return KeyStroke{keycode, false, true};
  }

  std::optional<KeyStroke> strokeFor(char32_t character) {
    processEvents();
    if (isControl(character) || !x.healthy()) return std::nullopt;
    // Assigned keys come first: they need neither the keymap nor the lock state, so a repeated
    // character costs no round trip.
    for (auto& a : assigned) {
      if (a.character == character) {
        a.lastUse = ++uses;
        return KeyStroke{a.keycode, false, true};
      }
    }
    if (keymapStale && !loadKeymap()) return std::nullopt;
    auto state = lockState();
    if (!state) return std::nullopt;
    if (strokesState != state) buildStrokes(*state);
    if (auto it = strokes.find(character); it != strokes.end()) return it->second;
    return assignSpare(character);
  }

  // Clears the symbols of the assigned keys but keeps their codes in the spares list, so a later
  // lookup can map them again. A second call finds nothing assigned and sends nothing.
  void restoreSpareKeys() {
    if (assigned.empty()) return;
    const xcb_keysym_t nothing[2] = {XKB_KEY_NoSymbol, XKB_KEY_NoSymbol};
    for (const auto& a : assigned) xcb_change_keyboard_mapping(c, 1, a.keycode, 2, nothing);
    assigned.clear();
    xcb_flush(c);
  }
};

std::variant<std::unique_ptr<KeyboardMap>, XUnavailable> KeyboardMap::create(
    XConnection& connection) {
  auto* c = connection.raw();
  std::uint8_t eventBase = 0;
  // This sets up XKB on the connection and yields the event code that processEvents compares with,
  // so it comes before the other XKB calls.
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                   &eventBase, nullptr)) {
    return XUnavailable{XUnavailable::Reason::missingExtension, "XKEYBOARD"};
  }
  std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
  if (device < 0) return XUnavailable{XUnavailable::Reason::missingExtension, "XKEYBOARD"};

  // Hear about layout and mapping changes, so the character table follows them.
  const std::uint16_t events =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const std::uint16_t mapParts =
      XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
      XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
      XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  xcb_xkb_select_events_details_t details{};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  // Selected before the keymap is read, so a change in between leaves an event that marks the
  // keymap stale.
  xcb_xkb_select_events_aux(c, static_cast<std::uint16_t>(device), events, 0, 0, mapParts, mapParts,
                            &details);

  auto impl = std::make_unique<Impl>(connection, device, eventBase);
  // The keymap comes from the X server, so the context needs no include paths for layout files.
  impl->context.reset(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES));
  if (!impl->context || !impl->loadKeymap()) {
    return XUnavailable{XUnavailable::Reason::missingExtension, "XKEYBOARD"};
  }
  return std::unique_ptr<KeyboardMap>(new KeyboardMap(std::move(impl)));
}

KeyboardMap::KeyboardMap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Sends requests on the connection, which Impl holds only by reference, so the connection must
// outlive this object.
KeyboardMap::~KeyboardMap() { impl_->restoreSpareKeys(); }

std::optional<KeyStroke> KeyboardMap::strokeFor(char32_t c) { return impl_->strokeFor(c); }

void KeyboardMap::restoreSpareKeys() { impl_->restoreSpareKeys(); }

void KeyboardMap::processEvents() { impl_->processEvents(); }

}  // namespace tessaranth
