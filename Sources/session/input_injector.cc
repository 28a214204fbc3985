#include "session/input_injector.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "base/serial_queue.h"
#include "platform/key_code_table.h"
#include "wire/log.h"
#include "wire/number.h"

namespace tessaranth {
namespace {

constexpr std::uint16_t kReturnKey = 36;
constexpr std::uint16_t kTabKey = 48;
constexpr std::uint16_t kCapsLockKey = 57;
constexpr std::uint16_t kFnKey = 63;
// The left keys that stand for a modifier role when a record's flags ask for one.
constexpr std::uint16_t kShiftKey = 56;
constexpr std::uint16_t kControlKey = 59;
constexpr std::uint16_t kOptionKey = 58;

// The last pointer position posted stands for the pointer this long; after it, the system
// pointer is read again (a local user may have moved it).
constexpr Duration kLastPostedValid = std::chrono::milliseconds(500);
// A spare key stays mapped this long after its last use, so that windows which read the new
// key map only when they handle the key event still find the character there.
constexpr Duration kSpareKeyHold = std::chrono::seconds(1);
// No real scroll or magnification asks for more clicks in one event; a peer's absurd value
// must not keep the input queue busy posting.
constexpr int kMaxClicksPerEvent = 100;

struct ModifierKey {
  std::uint16_t code;
  std::uint32_t flag;
};
constexpr std::array<ModifierKey, 10> kModifierKeys = {{
    {55, InputInjector::kCommand},
    {54, InputInjector::kCommand},
    {56, InputInjector::kShift},
    {60, InputInjector::kShift},
    {58, InputInjector::kOption},
    {61, InputInjector::kOption},
    {59, InputInjector::kControl},
    {62, InputInjector::kControl},
    {kFnKey, InputInjector::kFn},
    {kCapsLockKey, InputInjector::kCapsLock},
}};

std::optional<std::uint32_t> modifierFlag(std::uint16_t code) {
  for (const auto& m : kModifierKeys) {
    if (m.code == code) return m.flag;
  }
  return std::nullopt;
}

// The X modifier role a Mac flag stands for: Command and Control both post as Control.
unsigned rolesFor(std::uint32_t flags) {
  unsigned roles = 0;
  if (flags & InputInjector::kShift) roles |= 1;
  if (flags & (InputInjector::kControl | InputInjector::kCommand)) roles |= 2;
  if (flags & InputInjector::kOption) roles |= 4;
  return roles;
}

int toInt(double value) { return saturating<int>(std::round(value)); }

}  // namespace

std::shared_ptr<InputInjector> InputInjector::make(std::unique_ptr<EventSink> sink,
                                                   std::shared_ptr<Clock> clock) {
  auto queue = std::make_shared<SerialQueue>("tessaranth.input", std::move(clock),
                                             SerialQueue::Threading::dedicatedThread);
  return make(std::move(queue), std::move(sink));
}

std::shared_ptr<InputInjector> InputInjector::make(std::shared_ptr<Executor> queue,
                                                   std::unique_ptr<EventSink> sink) {
  return std::make_shared<InputInjector>(std::move(queue), std::move(sink));
}

InputInjector::InputInjector(std::shared_ptr<Executor> queue, std::unique_ptr<EventSink> sink)
    : queue_(std::move(queue)), sink_(std::move(sink)) {
  auto monitors = sink_->monitors();
  if (const auto* main = mainMonitor(monitors)) targetDisplay_.store(main->id);
}

InputInjector::~InputInjector() = default;

// Pointer.

InputInjector::Point InputInjector::pointerPosition() {
  if (lastPosted_ && queue_->clock().now() - lastPosted_->second < kLastPostedValid) {
    return lastPosted_->first;
  }
  auto location = sink_->pointer();
  if (!location) return Point{};
  return Point{static_cast<double>(location->x), static_cast<double>(location->y)};
}

void InputInjector::moveAbsolute(float nx, float ny) {
  if (!std::isfinite(nx) || !std::isfinite(ny)) return;
  auto monitors = sink_->monitors();
  const auto* display = monitorOrMain(monitors, targetDisplay());
  if (!display) return;
  double cx = nx <= 0 ? 0 : std::min<double>(nx, 1);
  double cy = ny <= 0 ? 0 : std::min<double>(ny, 1);
  postMove(display->x + cx * (display->width - 1), display->y + cy * (display->height - 1));
}

void InputInjector::moveRelative(float dx, float dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return;
  auto monitors = sink_->monitors();
  const auto* display = monitorOrMain(monitors, targetDisplay());
  if (!display) return;
  auto start = pointerPosition();
  if (!display->contains(start.x, start.y)) {
    start = Point{display->x + display->width / 2.0, display->y + display->height / 2.0};
  }
  double maxX = display->x + display->width;
  double maxY = display->y + display->height;
  double x = std::min(maxX - 1, std::max(start.x + dx, static_cast<double>(display->x)));
  double y = std::min(maxY - 1, std::max(start.y + dy, static_cast<double>(display->y)));
  postMove(x, y);
}

void InputInjector::postMove(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // X moves the pointer itself, so a held button turns this into a drag without being told.
  sink_->motion(toInt(x), toInt(y));
  lastPosted_ = std::make_pair(Point{x, y}, queue_->clock().now());
}

void InputInjector::warp(DisplayId display, std::optional<std::pair<double, double>> point) {
  const auto monitors = sink_->monitors();
  const Monitor* found = nullptr;
  for (const auto& monitor : monitors) {
    if (monitor.id == display) found = &monitor;
  }
  if (!found || found->width <= 0) return;
  const double minX = found->x;
  const double minY = found->y;
  const double maxX = found->x + found->width;
  const double maxY = found->y + found->height;
  if (point) {
    if (!std::isfinite(point->first) || !std::isfinite(point->second)) return;
    // Into the display inset by 2 points, then onto a pixel inside it.
    constexpr double kInset = 2;
    double x = std::clamp(point->first, minX + kInset, std::max(minX + kInset, maxX - kInset));
    double y = std::clamp(point->second, minY + kInset, std::max(minY + kInset, maxY - kInset));
    x = std::clamp(x, minX, maxX - 1);
    y = std::clamp(y, minY, maxY - 1);
    postMove(x, y);
    return;
  }
  const Point at = pointerPosition();
  if (found->contains(at.x, at.y)) return;
  postMove(minX + found->width / 2.0, minY + found->height / 2.0);
}

// Buttons.

std::optional<std::uint8_t> InputInjector::xButtonFor(std::uint8_t button) {
  switch (button) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 2;
    default:
      // X numbers 4 to 7 are the wheel; the extra buttons (back, forward, ...) start at 8.
      if (button > 250) return std::nullopt;
      return static_cast<std::uint8_t>(button + 5);
  }
}

void InputInjector::postButton(std::uint8_t button, bool down) {
  if (auto xButton = xButtonFor(button)) sink_->button(*xButton, down);
}

void InputInjector::button(std::uint8_t button, bool down, std::uint8_t clickCount) {
  if (button >= 3) {
    otherButton(button, down, clickCount);
    return;
  }
  if (down) {
    buttonsDown_.insert(button);
  } else {
    buttonsDown_.erase(button);
  }
  postButton(button, down);
}

void InputInjector::otherButton(std::uint8_t button, bool down, std::uint8_t /*clickCount*/) {
  if (down) {
    otherButtonsDown_.insert(button);
  } else {
    otherButtonsDown_.erase(button);
  }
  postButton(button, down);
}

// Keys.

unsigned InputInjector::heldRoles() const {
  unsigned roles = 0;
  for (auto code : heldModifierKeys_) roles |= rolesFor(modifierFlag(code).value_or(0));
  return roles;
}

unsigned InputInjector::downRoles() const {
  unsigned roles = heldRoles();
  for (const auto& [code, chord] : chords_) {
    for (auto [role, xKey] : chord.pressed) roles |= role;
  }
  return roles;
}

InputInjector::Chord InputInjector::applyModifiers(unsigned wanted) {
  Chord chord;
  chord.wanted = wanted;
  for (auto code : heldModifierKeys_) {
    unsigned role = rolesFor(modifierFlag(code).value_or(0));
    if (role == 0 || (wanted & role)) continue;
    auto xKey = xKeycodeForMacKey(code);
    if (!xKey ||
        std::find(chord.released.begin(), chord.released.end(), *xKey) != chord.released.end()) {
      continue;
    }
    sink_->key(*xKey, false);
    chord.released.push_back(*xKey);
  }
  unsigned down = downRoles();
  for (auto [role, code] :
       {std::pair{1u, kShiftKey}, std::pair{2u, kControlKey}, std::pair{4u, kOptionKey}}) {
    if (!(wanted & role) || (down & role)) continue;
    auto xKey = xKeycodeForMacKey(code);
    sink_->key(*xKey, true);
    chord.pressed.emplace_back(role, *xKey);
  }
  return chord;
}

void InputInjector::undo(Chord chord) {
  for (auto it = chord.pressed.rbegin(); it != chord.pressed.rend(); ++it) {
    // Another held key whose flags want the same role takes the modifier over.
    auto heir = std::find_if(chords_.begin(), chords_.end(),
                             [&](const auto& entry) { return entry.second.wanted & it->first; });
    if (heir != chords_.end() && !(heldRoles() & it->first)) {
      heir->second.pressed.push_back(*it);
      continue;
    }
    sink_->key(it->second, false);
  }
  // Only what the peer still holds goes back down.
  for (auto it = chord.released.rbegin(); it != chord.released.rend(); ++it) {
    bool stillHeld =
        std::any_of(heldModifierKeys_.begin(), heldModifierKeys_.end(),
                    [&](std::uint16_t code) { return xKeycodeForMacKey(code) == *it; });
    if (stillHeld) sink_->key(*it, true);
  }
}

void InputInjector::withModifiers(unsigned wanted, const std::function<void()>& post) {
  auto chord = applyModifiers(wanted);
  post();
  undo(std::move(chord));
}

bool InputInjector::xKeyHeldByOthers(std::uint16_t code) const {
  auto xKey = xKeycodeForMacKey(code);
  return std::any_of(heldModifierKeys_.begin(), heldModifierKeys_.end(), [&](std::uint16_t held) {
    return held != code && xKeycodeForMacKey(held) == xKey;
  });
}

void InputInjector::modifierKey(std::uint16_t code, bool down) {
  bool wasHeld = heldModifierKeys_.count(code) > 0;
  // Command and Control share X's Control key: it goes down with the first of them and up with
  // the last.
  bool sharedDown = xKeyHeldByOthers(code);
  if (down) {
    heldModifierKeys_.insert(code);
  } else {
    heldModifierKeys_.erase(code);
  }
  modifierFlags_ = 0;
  for (auto held : heldModifierKeys_) modifierFlags_ |= modifierFlag(held).value_or(0);

  auto xKey = xKeycodeForMacKey(code);
  if (!xKey) return;  // Fn has no X key
  if (down && !wasHeld) {
    // A held key's flags already pressed this modifier: the peer now holds it itself.
    for (auto& [held, chord] : chords_) {
      auto it = std::find_if(chord.pressed.begin(), chord.pressed.end(),
                             [&](const auto& p) { return p.second == *xKey; });
      if (it != chord.pressed.end()) {
        chord.pressed.erase(it);
        return;
      }
    }
  }
  if (code == kCapsLockKey) {
    // The peer's Caps Lock record is the lock's state (down while locked); X toggles the lock
    // on each press, so every change is one tap.
    if (wasHeld != down) tapCapsLock(*xKey, down);
    return;
  }
  if (sharedDown || (down && wasHeld)) return;
  sink_->key(*xKey, down);
}

void InputInjector::tapCapsLock(XKeycode xKey, bool locked) {
  std::lock_guard tapping(capsTap_);
  sink_->key(xKey, true);
  sink_->key(xKey, false);
  capsLocked_ = locked;
}

void InputInjector::keysPosted() {
  lastKeyAt_ = queue_->clock().now();
  if (!repeatRestore_.isActive()) armRepeatRestore(kRepeatRestoreDelay);
}

void InputInjector::armRepeatRestore(Duration after) {
  std::weak_ptr<InputInjector> weak = weak_from_this();
  repeatRestore_ = queue_->after(after, [weak] {
    if (auto self = weak.lock()) self->repeatRestoreDue();
  });
}

void InputInjector::repeatRestoreDue() {
  const Duration quiet = queue_->clock().now() - lastKeyAt_;
  if (quiet < kRepeatRestoreDelay) return armRepeatRestore(kRepeatRestoreDelay - quiet);
  sink_->restoreRepeats();
}

void InputInjector::key(std::uint16_t code, bool down, std::uint32_t flags, bool repeating) {
  keyPosted(code, down, flags, repeating);
  keysPosted();
}

void InputInjector::keyPosted(std::uint16_t code, bool down, std::uint32_t flags,
                              bool /*repeating*/) {
  if (modifierFlag(code)) {
    modifierKey(code, down);
    return;
  }
  auto xKey = xKeycodeForMacKey(code);
  if (!xKey) return;
  if (!down) {
    keysDown_.erase(code);
    sink_->key(*xKey, false);
    if (auto it = chords_.find(code); it != chords_.end()) {
      auto chord = std::move(it->second);
      chords_.erase(it);
      undo(std::move(chord));
    }
    return;
  }
  // A repeat is one more press while the key is down, as X's own autorepeat posts it; the
  // modifiers of the first press are still down.
  if (keysDown_.count(code) && chords_.count(code)) {
    sink_->key(*xKey, true);
    return;
  }
  keysDown_.insert(code);
  std::uint32_t effective = flags | (exactShortcuts_ ? 0 : modifierFlags_);
  auto chord = applyModifiers(rolesFor(effective));
  sink_->key(*xKey, true);
  chords_[code] = std::move(chord);
}

void InputInjector::chord(XKeycode keycode, std::uint32_t flags) {
  withModifiers(rolesFor(flags), [&] {
    sink_->key(keycode, true);
    sink_->key(keycode, false);
  });
  keysPosted();
}

// Scroll and gestures.

ScrollSmoother& InputInjector::scrollSmoother() {
  if (!scrollSmoother_) {
    std::weak_ptr<InputInjector> weak = weak_from_this();
    scrollSmoother_ = ScrollSmoother::make(
        *queue_, [weak](std::int32_t dx, std::int32_t dy, std::uint8_t, std::uint8_t) {
          if (auto self = weak.lock()) self->postScroll(dx, dy);
        });
  }
  return *scrollSmoother_;
}

void InputInjector::wheel(std::uint8_t button, int clicks) {
  for (int i = 0; i < clicks; ++i) {
    sink_->button(button, true);
    sink_->button(button, false);
  }
}

void InputInjector::postScroll(std::int32_t dx, std::int32_t dy) {
  // Whole clicks go out; the rest waits for the next event. Positive dy scrolls up (towards
  // the top of the document), positive dx to the left, as on the peer's side.
  auto clicks = [](double& remainder, std::int32_t delta) {
    remainder += delta;
    double whole = std::trunc(remainder / kScrollPixelsPerClick);
    remainder -= whole * kScrollPixelsPerClick;
    if (std::fabs(whole) > kMaxClicksPerEvent) {
      remainder = 0;
      whole = std::copysign(kMaxClicksPerEvent, whole);
    }
    return static_cast<int>(whole);
  };
  int vertical = clicks(wheelRemainder_.y, dy);
  int horizontal = clicks(wheelRemainder_.x, dx);
  wheel(vertical > 0 ? 4 : 5, std::abs(vertical));
  wheel(horizontal > 0 ? 6 : 7, std::abs(horizontal));
}

void InputInjector::magnify(std::uint8_t phase, float value) {
  if (!std::isfinite(value)) return;
  if (phase == 1) magnifyRemainder_ = 0;
  magnifyRemainder_ += static_cast<double>(value) * kMagnifyClicksPerUnit;
  double whole = std::trunc(magnifyRemainder_);
  magnifyRemainder_ -= whole;
  if (std::fabs(whole) > kMaxClicksPerEvent) {
    magnifyRemainder_ = 0;
    whole = std::copysign(kMaxClicksPerEvent, whole);
  }
  int clicks = static_cast<int>(whole);
  if (clicks != 0) {
    // Control and the wheel zoom in browsers, viewers and editors alike.
    withModifiers(heldRoles() | 2u, [&] { wheel(clicks > 0 ? 4 : 5, std::abs(clicks)); });
  }
  if (phase >= 3) magnifyRemainder_ = 0;
}

void InputInjector::gesture(std::uint8_t kind, std::uint8_t phase, float value) {
  switch (kind) {
    case 1:
      magnify(phase, value);
      return;
    case 2:
      if (phase <= 1) Log::debug("input: rotate gesture dropped (X11 has no rotation input)");
      return;
    case 3:
      Log::debug("input: smart magnify gesture dropped (X11 has no such input)");
      return;
    default:
      return;
  }
}

// Text.

void InputInjector::typeCharacter(char32_t c) {
  if (c == U'\n' || c == U'\r' || c == U'\t') {
    auto code = c == U'\t' ? kTabKey : kReturnKey;
    key(code, true, 0, false);
    key(code, false, 0, false);
    return;
  }
  auto stroke = sink_->strokeFor(c);
  if (!stroke) return;
  unsigned wanted = (heldRoles() & ~1u) | (stroke->shift ? 1u : 0u);
  withModifiers(wanted, [&] {
    sink_->key(stroke->keycode, true);
    sink_->key(stroke->keycode, false);
  });
  keysPosted();
  if (stroke->remapped) {
    // As for the keys' repeat: one timer for a run of characters, waiting out what is left.
    lastSpareAt_ = queue_->clock().now();
    if (!spareRestore_.isActive()) armSpareRestore(kSpareKeyHold);
  }
}

void InputInjector::armSpareRestore(Duration after) {
  std::weak_ptr<InputInjector> weak = weak_from_this();
  spareRestore_ = queue_->after(after, [weak] {
    auto self = weak.lock();
    if (!self) return;
    const Duration quiet = self->queue_->clock().now() - self->lastSpareAt_;
    if (quiet < kSpareKeyHold) return self->armSpareRestore(kSpareKeyHold - quiet);
    self->sink_->restoreSpareKeys();
  });
}

// Releasing.

void InputInjector::releaseAll() {
  for (auto button : buttonsDown_) postButton(button, false);
  buttonsDown_.clear();
  for (auto button : otherButtonsDown_) postButton(button, false);
  otherButtonsDown_.clear();
  for (auto code : keysDown_) {
    if (auto xKey = xKeycodeForMacKey(code)) sink_->key(*xKey, false);
  }
  keysDown_.clear();
  // The modifiers that held keys' flags pressed; what they let go of stays up.
  for (auto& [code, chord] : chords_) {
    for (auto it = chord.pressed.rbegin(); it != chord.pressed.rend(); ++it) {
      sink_->key(it->second, false);
    }
  }
  chords_.clear();
  std::vector<XKeycode> released;
  for (auto code : heldModifierKeys_) {
    auto xKey = xKeycodeForMacKey(code);
    if (!xKey || std::find(released.begin(), released.end(), *xKey) != released.end()) continue;
    released.push_back(*xKey);
    // A locked Caps Lock is unlocked with one more tap.
    if (code == kCapsLockKey) {
      tapCapsLock(*xKey, false);
    } else {
      sink_->key(*xKey, false);
    }
  }
  heldModifierKeys_.clear();
  modifierFlags_ = 0;
  if (scrollSmoother_) scrollSmoother_->stop();
  wheelRemainder_ = {};
  magnifyRemainder_ = 0;
  // The peer holds nothing now: its keys repeat again as the local keyboard's.
  repeatRestore_.cancel();
  sink_->restoreRepeats();
}

void InputInjector::releaseAllNow() {
  const MonoTime start = std::chrono::steady_clock::now();
  const MonoTime until = start + kReleaseNowLimit;
  std::unique_lock tapping(capsTap_, std::defer_lock);
  // A Caps Lock tap under way on the queue finishes first, so the state read below is the one its
  // posts left. A tap takes microseconds unless the display has stopped taking requests; one
  // stuck then most likely waits for an answer before its press, which the stopped sink drops:
  // the last record still says how the lock is.
  (void)tapping.try_lock_until(start + kReleaseNowLimit / 2);
  std::vector<XKeycode> taps;
  if (capsLocked_.exchange(false)) {
    if (auto xKey = xKeycodeForMacKey(kCapsLockKey)) taps.push_back(*xKey);
  }
  sink_->stopAndRelease(taps, until - std::chrono::steady_clock::now());
}

}  // namespace tessaranth
