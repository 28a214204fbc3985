#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "base/timer_handle.h"
#include "platform/desktop_control.h"
#include "platform/event_sink.h"
#include "platform/monitor.h"
#include "session/input_action.h"
#include "session/scroll_smoother.h"

namespace tessaranth {

// Turns a linked peer's input (pointer, buttons, keys, scroll, gestures, typed passwords) into
// input events of this computer. The wire speaks in Mac virtual key codes and Mac modifier flags;
// this class keeps the peer's held buttons, keys and modifiers in those terms and posts X events
// through its EventSink. X events carry no flags of their own, so a record's modifier flags
// become real presses of the modifier keys that are not already down. Command posts as Control,
// Option as Alt, Control as Control.
// Every operation runs on its queue, "tessaranth.input" (a dedicated thread, since typing a
// password pauses between characters); the scroll smoother and its timer run there too.
class InputInjector : public std::enable_shared_from_this<InputInjector> {
 public:
  // Mac event flags as the wire carries them.
  static constexpr std::uint32_t kCapsLock = 0x10000;
  static constexpr std::uint32_t kShift = 0x20000;
  static constexpr std::uint32_t kControl = 0x40000;
  static constexpr std::uint32_t kOption = 0x80000;
  static constexpr std::uint32_t kCommand = 0x100000;
  static constexpr std::uint32_t kNumericPad = 0x200000;
  static constexpr std::uint32_t kFn = 0x800000;

  // Pixels of scroll per X wheel click, and wheel clicks per unit of magnification.
  static constexpr double kScrollPixelsPerClick = 48;
  static constexpr double kMagnifyClicksPerUnit = 10;

  // The host's injector on its own queue "tessaranth.input" with a dedicated thread.
  static std::shared_ptr<InputInjector> make(std::unique_ptr<EventSink> sink,
                                             std::shared_ptr<Clock> clock = Clock::system());
  // An injector on a given queue (tests, command-line runners).
  static std::shared_ptr<InputInjector> make(std::shared_ptr<Executor> queue,
                                             std::unique_ptr<EventSink> sink);

  InputInjector(std::shared_ptr<Executor> queue, std::unique_ptr<EventSink> sink);
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  Executor& queue() const { return *queue_; }

  // The session whose input ownership counts (its id); written on the queue, readable from any
  // thread (sessions test it on their own queues before applying a peer's input).
  std::optional<std::string> owner() const {
    std::lock_guard lock(ownerMutex_);
    return owner_;
  }
  // Whether `owner` is the owner, without a copy of it (asked for every record).
  bool ownedBy(std::string_view owner) const {
    std::lock_guard lock(ownerMutex_);
    return owner_ && *owner_ == owner;
  }
  void setOwner(std::optional<std::string> owner) {
    std::lock_guard lock(ownerMutex_);
    owner_ = std::move(owner);
  }
  // Clears the owner if it is still `owner`: a link that ends must not clear a newer owner's
  // claim. Whether it was.
  bool clearOwnerIf(std::string_view owner) {
    std::lock_guard lock(ownerMutex_);
    if (!owner_ || *owner_ != owner) return false;
    owner_.reset();
    return true;
  }

  // The display that normalised positions and relative moves refer to; the main display at
  // creation. Readable from any queue.
  DisplayId targetDisplay() const { return targetDisplay_.load(); }
  void setTargetDisplay(DisplayId id) { targetDisplay_.store(id); }

  // The pointer to a normalised position (0 to 1, origin top left) of the target display.
  void moveAbsolute(float nx, float ny);
  // The pointer by a delta in points, kept inside the target display.
  void moveRelative(float dx, float dy);
  // One pointer move to a point in root-window coordinates (also the session's pointer warp).
  void postMove(double x, double y);
  // After the stream moved to `display`: the pointer to `point` (root coordinates, a window's
  // centre) kept at least 2 points inside the display, or, without one, to the display's centre
  // unless the pointer is already on it. An unknown display or one without width: nothing.
  void warp(DisplayId display, std::optional<std::pair<double, double>> point);

  // Button 0 left, 1 right, 2 centre; 3 and above go to otherButton. X counts clicks itself,
  // so the click count is not posted.
  void button(std::uint8_t button, bool down, std::uint8_t clickCount);
  void otherButton(std::uint8_t button, bool down, std::uint8_t clickCount);

  // One key by Mac virtual key code; `flags` are the Mac event flags the peer sent.
  void key(std::uint16_t code, bool down, std::uint32_t flags, bool repeating);

  // A trackpad gesture: kind 1 magnify, 2 rotate, 3 smart magnify; phase 0 none, 1 began,
  // 2 changed, 3 ended, 4 cancelled. Magnify posts Control and the wheel; X has no rotation or
  // smart magnification, so those are dropped.
  void gesture(std::uint8_t kind, std::uint8_t phase, float value);

  // Types one character through the current keyboard map (a spare key when no key types it).
  void typeCharacter(char32_t c);

  // Lets go of every button, key and modifier the peer holds, ends any scrolling, and gives the
  // keys their own repeat back (EventSink::restoreRepeats).
  void releaseAll();
  // How long after the last key posted the keys' own repeat comes back (EventSink::
  // restoreRepeats).
  static constexpr Duration kRepeatRestoreDelay = std::chrono::milliseconds(500);
  // The longest releaseAllNow() waits for the display.
  static constexpr Duration kReleaseNowLimit = std::chrono::seconds(1);
  // releaseAll() for an end that cannot wait for the queue (a forced quit; a quit whose links
  // did not let go in time): from any thread, whatever the queue is doing, even in the middle of
  // a post, lets go of every key and button the sink holds down and unlocks a Caps Lock the peer
  // locked (once: a tap of it under way on the queue finishes first), waiting at most
  // kReleaseNowLimit. From then on nothing this injector does reaches the machine.
  void releaseAllNow();

  // One named action (named_actions.cc): keys go out as X key symbols with exactly the
  // modifiers the action names, the rest as requests through the desktop control.
  void perform(InputAction action);
  // The desktop requests behind perform(); without one, only the key actions work.
  void setDesktopControl(std::unique_ptr<DesktopControl> desktop) { desktop_ = std::move(desktop); }
  // Presses and releases one X key with exactly the modifier roles of the Mac `flags` down,
  // whatever the peer holds, and puts the peer's modifiers back afterwards.
  void chord(XKeycode keycode, std::uint32_t flags);

  // While set, keys carry exactly the flags they are given, not the held modifiers (named
  // actions use it).
  void setExactShortcuts(bool exact) { exactShortcuts_ = exact; }

  // While held, what is posted leaves together when let go of (EventSink::holdFlushes): a run of
  // records applied in one turn costs one write to the display.
  void holdFlushes(bool hold) { sink_->holdFlushes(hold); }

  // The pacing stage for scroll records; its output posts wheel clicks.
  ScrollSmoother& scrollSmoother();

  // The OR of the flags of the modifier keys the peer holds.
  std::uint32_t modifierFlags() const { return modifierFlags_; }

 private:
  struct Point {
    double x = 0;
    double y = 0;
  };
  // The X modifier keys pressed for the peer, by role.
  enum Role : unsigned { shiftRole = 1, controlRole = 2, altRole = 4 };

  Point pointerPosition();
  void postScroll(std::int32_t dx, std::int32_t dy);
  void wheel(std::uint8_t button, int clicks);
  void magnify(std::uint8_t phase, float value);
  void modifierKey(std::uint16_t code, bool down);
  // The X modifier keys a key's record flags pressed (by role) or let go of for it; they stay
  // so until that key's release, so that a held Command+Z stays Control+Z throughout.
  struct Chord {
    unsigned wanted = 0;
    std::vector<std::pair<unsigned, XKeycode>> pressed;
    std::vector<XKeycode> released;
  };
  // Puts exactly the modifier roles in `wanted` down: presses the missing ones and lets go of
  // held ones not wanted. `undo` puts everything back.
  Chord applyModifiers(unsigned wanted);
  void undo(Chord chord);
  // Runs `post` inside applyModifiers(wanted) and undoes it afterwards.
  void withModifiers(unsigned wanted, const std::function<void()>& post);
  unsigned heldRoles() const;
  // The roles down for the peer: its held modifier keys and the held keys' chords.
  unsigned downRoles() const;
  bool xKeyHeldByOthers(std::uint16_t code) const;
  void postButton(std::uint8_t xButton, bool down);
  static std::optional<std::uint8_t> xButtonFor(std::uint8_t button);
  // One tap of Caps Lock for the peer (X toggles the lock on each), and whether the peer has it
  // locked afterwards.
  void tapCapsLock(XKeycode xKey, bool locked);
  // After keys were posted: the sink's restoreRepeats() once the peer has typed nothing for
  // kRepeatRestoreDelay. One timer serves a whole run of typing: a key only notes its time, and
  // the timer, when it comes, waits out what is left of the delay. A timer per key would put
  // work for every key of a flood on the shared threads (arming and cancelling it there), which
  // also answer other devices' handshakes.
  void keysPosted();
  void armRepeatRestore(Duration after);
  void repeatRestoreDue();
  // The spare keys mapped back once no character has needed one for a while; one timer for a
  // run of typing, as above.
  void armSpareRestore(Duration after);
  // key() without re-arming the timer.
  void keyPosted(std::uint16_t code, bool down, std::uint32_t flags, bool repeating);

  std::shared_ptr<Executor> queue_;
  std::unique_ptr<EventSink> sink_;
  mutable std::mutex ownerMutex_;
  std::optional<std::string> owner_;
  std::atomic<DisplayId> targetDisplay_{0};

  std::set<std::uint8_t> buttonsDown_;
  std::set<std::uint8_t> otherButtonsDown_;
  std::set<std::uint16_t> keysDown_;
  std::set<std::uint16_t> heldModifierKeys_;
  std::map<std::uint16_t, Chord> chords_;
  std::uint32_t modifierFlags_ = 0;
  // Held across a Caps Lock tap on the queue and the record of the lock's state after it, and by
  // releaseAllNow() until the sink has stopped: the lock is tapped by one of them, never by both
  // (a forced end between a tap and its record would tap a second time, or not at all).
  std::timed_mutex capsTap_;
  // Whether the peer has Caps Lock locked; written under capsTap_, read by releaseAllNow().
  std::atomic<bool> capsLocked_{false};
  bool exactShortcuts_ = false;
  std::optional<std::pair<Point, MonoTime>> lastPosted_;

  std::shared_ptr<ScrollSmoother> scrollSmoother_;
  Point wheelRemainder_;
  double magnifyRemainder_ = 0;
  ScopedTimer spareRestore_;
  MonoTime lastSpareAt_{};
  // Armed by the first key of a run; the sink puts the keys' own repeat back once the peer has
  // typed nothing since `lastKeyAt_` for the delay.
  ScopedTimer repeatRestore_;
  MonoTime lastKeyAt_{};
  std::unique_ptr<DesktopControl> desktop_;
};

}  // namespace tessaranth
