/*
 * Turns a named input action into something the Linux desktop can do, and carries it out.
 * namedActionRow() is a plain lookup that yields either a key symbol with modifier flags or a kind
 * of desktop request. perform() fetches that row, gives a system shortcut that is switched off its
 * own route first, and then presses the chord or asks desktop_ for the change. An action that
 * cannot be done ends in a log line; the caller gets no result.
 */
#include "session/named_actions.h"

#include <string>
#include <string_view>
#include <variant>

#include "session/input_injector.h"
#include "wire/log.h"

namespace tessaranth {

namespace {

using Kind = NamedActionRow::Kind;
// These are the injector's own modifier bits, not X modifier masks. They combine with a bitwise
// or, and perform() passes them to chord() unchanged.
constexpr std::uint32_t kShift = InputInjector::kShift;
constexpr std::uint32_t kControl = InputInjector::kControl;
constexpr std::uint32_t kAlt = InputInjector::kOption;

// X key symbols (keysymdef.h and XF86keysym.h values).
constexpr std::uint32_t kSuperL = 0xffeb;
constexpr std::uint32_t kF2 = 0xffbf;
constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kPrint = 0xff61;
constexpr std::uint32_t kLeft = 0xff51;
constexpr std::uint32_t kRight = 0xff53;

// A row carries a key symbol rather than a keycode because the keycode depends on the keyboard in
// use; perform() looks it up each time the action runs.
NamedActionRow keys(std::uint32_t keysym, std::uint32_t flags = 0) {
  return {Kind::keys, keysym, flags};
}
// The zeros are fillers: perform() reads keysym and flags for Kind::keys rows only.
NamedActionRow request(Kind kind) { return {kind, 0, 0}; }

}  // namespace

NamedActionRow namedActionRow(InputAction action) {
  switch (action) {
    case InputAction::missionControl:
      return keys(kSuperL);  // the desktop's overview
    case InputAction::appExpose:
      return request(Kind::unavailable);
    case InputAction::showDesktop:
      return request(Kind::showDesktop);
    case InputAction::spaceLeft:
      return request(Kind::desktopLeft);
    case InputAction::spaceRight:
      return request(Kind::desktopRight);
    case InputAction::spotlight:
      return keys(kF2, kAlt);  // the desktop's run dialog
    case InputAction::lockScreen:
      return request(Kind::lockSession);
    case InputAction::sleepDisplay:
      return request(Kind::displayOff);
    case InputAction::appSwitcher:
      return keys(kTab, kAlt);
    case InputAction::launchpad:
      return request(Kind::unavailable);
    case InputAction::screenshot:
    case InputAction::screenshotTools:
      return keys(kPrint);
    case InputAction::screenshotFull:
      return keys(kPrint, kShift);
    case InputAction::forceQuit:
      return request(Kind::unavailable);
    case InputAction::closeWindow:
      // X key symbols for Latin-1 characters equal their character codes, so 'w' is 0x77 and needs
      // no constant.
      return keys('w', kControl);
    case InputAction::quitApp:
      return keys('q', kControl);
    case InputAction::notificationCenter:
    case InputAction::controlCenter:
    case InputAction::emoji:
      return request(Kind::unavailable);
    case InputAction::volumeUp:
      return keys(0x1008ff13);  // XF86AudioRaiseVolume
    case InputAction::volumeDown:
      return keys(0x1008ff11);  // XF86AudioLowerVolume
    case InputAction::mute:
      return keys(0x1008ff12);  // XF86AudioMute
    case InputAction::brightnessUp:
      return keys(0x1008ff02);  // XF86MonBrightnessUp
    case InputAction::brightnessDown:
      return keys(0x1008ff03);  // XF86MonBrightnessDown
    case InputAction::playPause:
      return keys(0x1008ff14);  // XF86AudioPlay
    case InputAction::nextTrack:
      return keys(0x1008ff17);  // XF86AudioNext
    case InputAction::previousTrack:
      return keys(0x1008ff16);  // XF86AudioPrev
    case InputAction::back:
      return keys(kLeft, kAlt);
    case InputAction::forward:
      return keys(kRight, kAlt);
    case InputAction::nextTab:
      return keys(kTab, kControl);
    case InputAction::previousTab:
      return keys(kTab, kControl | kShift);
    case InputAction::newTab:
      return keys('t', kControl);
    case InputAction::reopenTab:
      return keys('t', kControl | kShift);
    case InputAction::hideApp:
      return request(Kind::hideApp);
    case InputAction::minimize:
      return request(Kind::minimize);
    case InputAction::fullScreen:
      return request(Kind::fullScreen);
    case InputAction::undo:
      return keys('z', kControl);
    case InputAction::redo:
      // The letter stays lower case even with Shift: the symbol picks the key, and the flags add
      // the modifiers.
      return keys('z', kControl | kShift);
  }
  // Reached when the value matches no enumerator above, such as a number cast to InputAction. The
  // switch has no default, so a compiler can warn about an enumerator left without a row.
  return request(Kind::unavailable);
}

std::optional<SystemShortcut> systemShortcutOf(InputAction action) {
  switch (action) {
    case InputAction::missionControl:
      return SystemShortcut(SystemShortcut::missionControl);
    case InputAction::appExpose:
      return SystemShortcut(SystemShortcut::appWindows);
    case InputAction::spaceLeft:
      return SystemShortcut(SystemShortcut::spaceLeft);
    case InputAction::spaceRight:
      return SystemShortcut(SystemShortcut::spaceRight);
    // Actions without a system shortcut go straight to their row in perform().
    default:
      return std::nullopt;
  }
}

namespace {

// Serves the log line in perform() only; an id outside the four cases gets the general word at the
// end.
std::string_view shortcutName(SystemShortcut::Id id) {
  switch (id) {
    case SystemShortcut::missionControl:
      return "missionControl";
    case SystemShortcut::appWindows:
      return "appWindows";
    case SystemShortcut::spaceLeft:
      return "spaceLeft";
    case SystemShortcut::spaceRight:
      return "spaceRight";
  }
  return "shortcut";
}

}  // namespace

void InputInjector::perform(InputAction action) {
  const auto row = namedActionRow(action);
  const std::string name(inputActionName(action));
  // This check has to come before the one for unavailable rows. appExpose has an unavailable row,
  // yet it also has a system shortcut, so with that shortcut off it still reaches
  // openWithoutShortcut(). With it on, appExpose falls through and is logged as not available.
  if (auto shortcut = systemShortcutOf(action);
      shortcut && std::holds_alternative<SystemShortcut::Off>(shortcut->current())) {
    Log::info("input: " + std::string(shortcutName(shortcut->id())) +
              "'s shortcut is off on this computer");
    shortcut->openWithoutShortcut();
    return;
  }
  if (row.kind == Kind::unavailable) {
    Log::info("input: " + name + " is not available on this system");
    return;
  }
  if (row.kind == Kind::keys) {
    std::optional<XKeycode> keycode;
    // With no desktop the keycode stays empty, so that case and a keyboard lacking the symbol both
    // end in the message below, and nothing is pressed.
    if (desktop_) keycode = desktop_->keycodeFor(row.keysym);
    if (!keycode) {
      Log::info("input: " + name + ": no key of this keyboard carries its key symbol");
      return;
    }
    // The flag is set for this one chord only. A return added between the two assignments would
    // leave it set for later input.
    exactShortcuts_ = true;
    chord(*keycode, row.flags);
    exactShortcuts_ = false;
    return;
  }
  if (!desktop_) {
    Log::info("input: " + name + ": no desktop to ask");
    return;
  }
  // Refused before anything is sent: a request the display server cannot do is no try.
  if (row.kind == Kind::displayOff && !desktop_->canSwitchDisplayOff()) {
    Log::info("input: " + name + " is not available on this display server");
    return;
  }
  // Stays false unless one of the desktop calls below reports success, which decides whether the
  // debug line at the end is written.
  bool sent = false;
  switch (row.kind) {
    case Kind::showDesktop:
      sent = desktop_->toggleShowingDesktop();
      break;
    case Kind::desktopLeft:
      sent = desktop_->moveDesktop(-1);
      break;
    case Kind::desktopRight:
      sent = desktop_->moveDesktop(1);
      break;
    case Kind::lockSession:
      sent = desktop_->lockSession();
      break;
    case Kind::displayOff:
      sent = desktop_->displayOff();
      break;
    case Kind::hideApp:
      sent = desktop_->iconifyActiveApp();
      break;
    case Kind::minimize:
      sent = desktop_->iconifyActiveWindow();
      break;
    case Kind::fullScreen:
      sent = desktop_->toggleActiveFullScreen();
      break;
    // Both kinds have returned above. Naming them keeps the switch free of a default, so a
    // compiler can point out a new Kind that has no request here.
    case Kind::keys:
    case Kind::unavailable:
      break;
  }
  if (!sent) Log::debug("input: " + name + " was not carried out");
}

}  // namespace tessaranth
