#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/clock.h"
#include "base/executor.h"
#include "session/input_action.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth {

class HostServices;
class InputBacklog;
class InputInjector;

// The thirteen peer input records (types 0x50-0x5C) as the host reads them, the gate in front
// of them, and what each one does. The record dispatch calls parseInputMessage() and
// inputGate() on the session's queue, then applyInputMessage(); posting runs on the
// injector's queue, the clipboard and paste go to the host.
namespace input {

struct MouseAbs {
  float x = 0;
  float y = 0;
};
struct MouseRel {
  float dx = 0;
  float dy = 0;
};
struct MouseButton {
  std::uint8_t button = 0;
  bool down = false;
  std::uint8_t clickCount = 0;
};
struct Scroll {
  float dx = 0;
  float dy = 0;
  std::uint8_t phase = 0;
  std::uint8_t momentum = 0;
};
struct Key {
  std::uint16_t code = 0;
  bool down = false;
  std::uint32_t flags = 0;
  bool repeating = false;
};
struct Text {
  std::string text;
};
struct ClipboardText {
  std::string text;
};
// Nothing for a number that names no action (dropped without a word).
struct Action {
  std::optional<InputAction> action;
};
struct Paste {
  std::string text;
  bool thenReturn = false;
};
struct Unlock {
  std::string password;
};
struct Release {};
struct Gesture {
  std::uint8_t kind = 0;
  std::uint8_t phase = 0;
  float value = 0;
};
struct ClipboardImage {
  Bytes image;
};
// A payload too long to accept (logged once by applyInputMessage, never applied).
struct Refused {
  MsgType type;
  std::size_t size = 0;
};

}  // namespace input

using InputMessage =
    std::variant<input::MouseAbs, input::MouseRel, input::MouseButton, input::Scroll, input::Key,
                 input::Text, input::ClipboardText, input::Action, input::Paste, input::Unlock,
                 input::Release, input::Gesture, input::ClipboardImage, input::Refused>;

// Longest peer text accepted for typing and pasting, and for an unlock password: longer text
// never reaches the injector or a log line.
inline constexpr std::size_t kMaxInputText = 64 * 1024;
inline constexpr std::size_t kMaxUnlockText = 1024;

// Whether `type` is one of the thirteen input records.
bool isInputMessage(MsgType type);

// Whether a key record presses a paste chord on the host: V with Control or Command, Insert with
// Shift (Mac key codes and flags, as the wire has them). The host holds such a press while the
// peer's clipboard write is under way, and the viewer sends it behind its clipboard.
bool isPasteChord(const input::Key& key);

// Reads the payload after the type byte (big-endian). Throws WireError::truncated when it is
// shorter than its fields; bytes after them are ignored; text is decoded as UTF-8 with invalid
// sequences replaced. `type` must be an input record.
InputMessage parseInputMessage(MsgType type, ByteView payload);

// What the dispatch does with an input record before parsing it.
enum class InputGate {
  apply,
  // The host said goodbye on this link: dropped without a word.
  dropAfterGoodbye,
  // TESSARANTH_NO_INPUT: reported through logIgnoredInput only.
  ignoredByEnvironment,
  // Another session owns the input: dropped with a debug line.
  notOwner,
};
InputGate inputGate(bool saidBye, bool inputDisabled, bool ownsInput);

// The one ownership predicate: only the session that claimed the injector drives it. Any
// thread.
bool ownsInput(const InputInjector& injector, std::string_view sessionId);

// What an applied message needs of its session besides the injector and the host.
struct InputContext {
  std::shared_ptr<InputInjector> injector;
  HostServices* host = nullptr;
  std::shared_ptr<Executor> sessionQueue;
  std::string sessionId;
  std::string remote;  // for log lines
  // Whether the user's session is locked, and whether a screen locker holds the keyboard; any
  // thread.
  std::function<bool()> isScreenLocked;
  std::function<bool()> lockerHoldsKeyboard;
  // Sends a status with extra keys, on the session queue; a gone session ignores it (the
  // caller captures the session weakly).
  std::function<void(JsonValue extra)> sendStatus;
  // Rides on the work posted to the injector's queue (or with a paste to the host), so that the
  // session's count of work handed on (HandOffCount) falls once that work is done; may be empty.
  std::shared_ptr<void> handOff;
  // The session's way to the injector's queue, where waiting pointer moves merge; nothing: the
  // record goes on its own.
  std::shared_ptr<InputBacklog> backlog;
};

// Applies one parsed message that passed the gate: posting is queued on the injector's queue
// through the backlog (which holds the injector weakly), the clipboard and paste go to the host
// now, unlock starts its sequence. Call on the session queue.
void applyInputMessage(const InputMessage& message, const InputContext& context);

// Types text on the injector a few characters at a time, so that a long text never holds the
// injector's queue (InputBacklog types one slice per turn): each user-perceived character
// (grapheme) in order; a line feed, a carriage return or the pair of them is one Return, a tab
// one Tab, anything else its code points one after another. On the injector's queue.
class TextTyping {
 public:
  explicit TextTyping(std::string utf8);
  ~TextTyping();
  TextTyping(const TextTyping&) = delete;
  TextTyping& operator=(const TextTyping&) = delete;

  // Types at most `characters` more characters (graphemes); true once the whole text is typed.
  bool typeSome(InputInjector& injector, std::size_t characters);
  // The characters typed so far.
  std::size_t typed() const { return typed_; }

 private:
  struct Breaks;
  std::string utf8_;
  std::size_t typed_ = 0;
  std::unique_ptr<Breaks> breaks_;  // made at the first slice
};

// The unlock delays: the display wakes, then the lock is checked, then the result.
inline constexpr Duration kUnlockCheckDelay = std::chrono::milliseconds(700);
inline constexpr Duration kUnlockResultDelay = std::chrono::milliseconds(2500);

}  // namespace tessaranth
