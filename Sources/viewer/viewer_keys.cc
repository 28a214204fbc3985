/*
 * Turns X key events one by one into a Mac key code, a state and a flag word. Modifier events
 * update a set of held keys, and the flags of later events are built from that set and the X
 * state, so events must be fed in the order they happened.
 */
#include "viewer/viewer_keys.h"

#include <string>

#include "platform/key_code_table.h"
#include "wire/log.h"

namespace tessaranth {
namespace {

constexpr std::uint16_t kCapsLockKey = 57;

}  // namespace

std::optional<ViewerKeys::Key> ViewerKeys::read(bool press, std::uint32_t xKeycode, bool autoRepeat,
                                                std::uint32_t xState) {
  if (!press && autoRepeat) return std::nullopt;
  const auto code =
      xKeycode < 256 ? macKeyForXKeycode(static_cast<XKeycode>(xKeycode)) : std::nullopt;
  if (!code) {
    // Never sent as code 0: that is the A key.
    if (xKeycode < 256 && !unknownLogged_.test(xKeycode)) {
      unknownLogged_.set(xKeycode);
      Log::debug([&] { return "viewer: key " + std::to_string(xKeycode) + " has no Mac key"; });
    }
    return std::nullopt;
  }
  Key key{*code, press ? KeyState::down : KeyState::up, 0, KeyForward::isModifier(*code)};
  if (*code == kCapsLockKey) {
    if (!press) return std::nullopt;
    // X has not applied this press to the state yet: the lock turns the other way.
    const bool on = !(xState & kLockMask);
    key.state = on ? KeyState::down : KeyState::up;
    key.flags = heldFlags() | (on ? kCapsLock : 0);
    return key;
  }
  if (key.modifier) {
    if (autoRepeat) return std::nullopt;
    // Updated before the flags are built, so a modifier's press carries its own bits and its
    // release does not.
    held_.set(*code, press);
    key.flags = flags(xState);
    return key;
  }
  if (press && autoRepeat) key.state = KeyState::repeat;
  key.flags = flags(xState);
  for (const StateModifier& modifier : kStateModifiers) {
    // A Shift known only from the X state (0x1) adds the class flag 0x20000 but no side bit.
    if (xState & modifier.xMask) key.flags |= modifier.flag;
  }
  return key;
}

std::uint64_t ViewerKeys::flags(std::uint32_t xState) const {
  return heldFlags() | ((xState & kLockMask) ? kCapsLock : 0);
}

std::uint64_t ViewerKeys::heldFlags() const {
  std::uint64_t flags = 0;
  for (const auto& modifier : KeyForward::modifiers()) {
    if (modifier.code != kCapsLockKey && held_.test(modifier.code)) {
      flags |= modifier.flag | modifier.device;
    }
  }
  return flags;
}

}  // namespace tessaranth
