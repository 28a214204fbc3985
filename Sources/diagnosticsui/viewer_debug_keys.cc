// The key commands: keys named by the host's (Mac) key codes, pressed as X would press the key
// at that place here, so the view's own key reading gives the flags a real keyboard gives.

#include <QCoreApplication>
#include <QKeyEvent>
#include <array>
#include <limits>

#include "diagnosticsui/viewer_debug_command.h"
#include "platform/key_code_table.h"
#include "viewer/viewer_keys.h"
#include "viewerwindow/remote_view.h"
#include "wire/log.h"

namespace tessaranth::ui::viewer_debug {

namespace {

// The modifier words in the order they are pressed, with their left keys and X state bits.
struct ModifierKey {
  const char* word;
  std::uint16_t code;
  std::uint32_t xMask;
};
constexpr std::array<ModifierKey, 4> kModifierKeys{{
    {"cmd", 55, 0x40},   // Super_L, Mod4
    {"shift", 56, 0x1},  // Shift
    {"opt", 58, 0x8},    // Alt_L, Mod1
    {"ctrl", 59, 0x4},   // Control
}};
constexpr std::uint16_t kControl = 59;
constexpr std::uint16_t kOption = 58;
constexpr std::uint16_t kCommand = 55;

// The X key at the place of a Mac key: the table read backwards, as the view reads it forwards.
std::optional<std::uint32_t> xKeycodeOf(std::uint16_t macKey) {
  for (std::uint32_t keycode = 8; keycode < 256; ++keycode) {
    if (macKeyForXKeycode(static_cast<XKeycode>(keycode)) == macKey) return keycode;
  }
  return std::nullopt;
}

// One key event as X delivers it: the keycode and the X state before the event.
void key(RemoteView& view, bool press, std::uint16_t macKey, std::uint32_t xState,
         bool repeat = false) {
  const auto keycode = xKeycodeOf(macKey);
  if (!keycode) return;
  QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, 0, Qt::NoModifier, *keycode, 0,
                  xState, QString(), repeat);
  QCoreApplication::sendEvent(&view, &event);
}

// The key code of word `index`, when it is one that this keyboard has: a value beyond 16 bits is
// the command's "bad value", a code without an X key one line saying so; either ends the command.
std::optional<std::uint16_t> keyCode(const Command& command, std::size_t index, double fallback) {
  const auto code = truncated(command.number(index, fallback), 0, 0xFFFF);
  if (!code) {
    command.badValue();
    return std::nullopt;
  }
  if (!xKeycodeOf(static_cast<std::uint16_t>(*code))) {
    Log::info("viewer debug: key code " + std::to_string(*code) + " has no X key");
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*code);
}

// "key": the modifiers down in table order, the key down and up, the modifiers up in reverse.
void stroke(const Command& command, std::uint16_t code) {
  RemoteView& view = *command.target.remote;
  std::vector<ModifierKey> held;
  std::uint32_t state = 0;
  for (const ModifierKey& modifier : kModifierKeys) {
    if (!command.has(modifier.word)) continue;
    key(view, true, modifier.code, state);
    state |= modifier.xMask;
    held.push_back(modifier);
  }
  key(view, true, code, state);
  key(view, false, code, state);
  while (!held.empty()) {
    const ModifierKey modifier = held.back();
    held.pop_back();
    key(view, false, modifier.code, state);
    state &= ~modifier.xMask;
  }
}

// "hold": down now, repeats every 50 ms from 300 ms, up after the duration.
void hold(const Command& command) {
  const double ms = command.number(2, 600);
  const auto duration = milliseconds(ms);
  const auto repeats = truncated((ms - 300) / 50, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max() - 1);
  if (!duration || !repeats) {
    command.badValue();
    return;
  }
  const auto code = keyCode(command, 1, 4);
  if (!code) return;
  key(*command.target.remote, true, *code, 0);
  const std::int64_t r = std::max<std::int64_t>(*repeats, 0);
  const Duration up = std::max(*duration, Duration::zero());
  schedule(
      *command.main, r + 1,
      [r, up](std::int64_t k) -> Duration {
        if (k == r) return up;
        return std::chrono::milliseconds(300) + std::chrono::milliseconds(50) * k;
      },
      [target = command.target, code = *code, r](std::int64_t k) {
        key(*target.remote, k < r, code, 0, k < r);
      });
}

// "tapkey": read as the shortcut path reads a key it takes, then sent past the key handler.
void tapKey(const Command& command, std::uint16_t code) {
  const auto keycode = xKeycodeOf(code);
  if (!keycode) return;
  ViewerKeys keys;
  std::uint32_t state = 0;
  if (command.has("cmd")) {
    if (const auto super = xKeycodeOf(kCommand)) keys.read(true, *super, false, 0);
    state = 0x40;
  }
  for (const bool press : {true, false}) {
    if (const auto read = keys.read(press, *keycode, false, state)) {
      command.target.remote->sendKey(read->code, read->state, read->flags, false);
    }
  }
}

}  // namespace

bool runKeys(const Command& command) {
  const std::string& word = command.word();
  RemoteView& view = *command.target.remote;
  if (word == "key") {
    const auto code = keyCode(command, 1, 0);
    if (!code) return true;
    stroke(command, *code);
  } else if (word == "hold") {
    hold(command);
  } else if (word == "keydown") {
    const auto code = keyCode(command, 1, 4);
    if (!code) return true;
    std::uint32_t state = 0;
    for (const ModifierKey& modifier : kModifierKeys) {
      if (command.has(modifier.word)) state |= modifier.xMask;
    }
    key(view, true, *code, state);
  } else if (word == "chord") {
    // Control, Option and Command down, then up in reverse: the view's escape chord.
    key(view, true, kControl, 0);
    key(view, true, kOption, 0x4);
    key(view, true, kCommand, 0x4 | 0x8);
    key(view, false, kCommand, 0x4 | 0x8 | 0x40);
    key(view, false, kOption, 0x4 | 0x8);
    key(view, false, kControl, 0x4);
  } else if (word == "tapkey") {
    const auto code = keyCode(command, 1, 48);
    if (!code) return true;
    tapKey(command, *code);
  } else if (word == "release") {
    view.releaseAll();
  } else {
    return false;
  }
  return true;
}

}  // namespace tessaranth::ui::viewer_debug
