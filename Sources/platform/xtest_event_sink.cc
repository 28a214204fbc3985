#include "platform/xtest_event_sink.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/xcb_reply.h"

namespace tessaranth {
namespace {

// How long the sink's end waits for the server to have its last releases.
constexpr Duration kSettleOnEnd = std::chrono::seconds(2);

std::int16_t coordinate(int value) {
  return static_cast<std::int16_t>(std::clamp(value, -32768, 32767));
}

}  // namespace

std::variant<std::unique_ptr<XTestEventSink>, XUnavailable> XTestEventSink::create(
    std::unique_ptr<XConnection> connection) {
  if (auto missing = connection->require({XExtension::xtest})) return *missing;
  auto keyboard = KeyboardMap::create(*connection);
  if (auto* failure = std::get_if<XUnavailable>(&keyboard)) return *failure;
  // Every pointer move asks for the monitors: they are kept until the server says they may have
  // changed (the keyboard map reads this connection's events and shows them to it).
  connection->watchMonitors();
  return std::unique_ptr<XTestEventSink>(new XTestEventSink(
      std::move(connection), std::move(std::get<std::unique_ptr<KeyboardMap>>(keyboard))));
}

XTestEventSink::XTestEventSink(std::unique_ptr<XConnection> connection,
                               std::unique_ptr<KeyboardMap> keyboard)
    : connection_(std::move(connection)), keyboard_(std::move(keyboard)) {}

// Held keys and buttons and the keyboard map go first: they put things back while the
// connection is open.
XTestEventSink::~XTestEventSink() {
  // The round trip puts the local keyboard's repeat back before the owner goes on.
  if (releaseRecorded()) settled(std::chrono::steady_clock::now() + kSettleOnEnd);
  keyboard_.reset();
}

void XTestEventSink::Bits::set(std::uint8_t n, bool on) {
  const std::uint64_t bit = std::uint64_t{1} << (n % 64);
  if (on) {
    words_[n / 64].fetch_or(bit);
  } else {
    words_[n / 64].fetch_and(~bit);
  }
}

std::vector<std::uint8_t> XTestEventSink::Bits::all() const {
  std::vector<std::uint8_t> numbers;
  for (unsigned n = 0; n < 256; ++n) {
    if (test(static_cast<std::uint8_t>(n))) numbers.push_back(static_cast<std::uint8_t>(n));
  }
  return numbers;
}

bool XTestEventSink::repeats(XKeycode keycode) {
  auto* c = connection_->raw();
  auto* reply = xcb_get_keyboard_control_reply(c, xcb_get_keyboard_control(c), nullptr);
  if (!reply) return true;
  bool on = (reply->auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
  std::free(reply);
  return on;
}

// The core request reaches the core keyboard and every keyboard attached to it, XTest's own
// included, and the server keeps it as the key's XKB per-key repeat.
void XTestEventSink::setRepeat(XKeycode keycode, bool on) {
  const std::uint32_t values[] = {keycode, on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF};
  xcb_change_keyboard_control(connection_->raw(), XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
}

void XTestEventSink::post(std::uint8_t type, std::uint8_t detail, int x, int y) {
  auto* c = connection_->raw();
  xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, connection_->root(), coordinate(x),
                      coordinate(y), 0);
  // Each event leaves at once, or with the run it is part of: the peer's input is interactive.
  if (!flushesHeld_) xcb_flush(c);
}

void XTestEventSink::holdFlushes(bool hold) {
  flushesHeld_ = hold;
  if (!hold) xcb_flush(connection_->raw());
}

void XTestEventSink::motion(int x, int y) {
  if (!stopped_) post(XCB_MOTION_NOTIFY, 0, x, y);
}

// A press is recorded once it has gone out, a release once it has: a forced end that finds the
// record without the lock may release a key twice (the server drops the second), never miss
// one that it then takes the lock to look for again.
void XTestEventSink::button(std::uint8_t button, bool down) {
  std::lock_guard lock(posting_);
  if (stopped_) return;
  post(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button);
  buttonsDown_.set(button, down);
}

void XTestEventSink::key(XKeycode keycode, bool down) {
  // What the display said meanwhile (its keyboard map, RandR) is read as it comes.
  keyboard_->processEvents();
  if (down) {
    // The server's repeat setting, read before the lock (a round trip), once per run of typing.
    const bool turnOff = !keysRepeatOff_.test(keycode);
    const bool repeated = turnOff && repeats(keycode);
    std::lock_guard lock(posting_);
    if (stopped_) return;
    if (keysDown_.test(keycode)) {
      // The peer's repeat of a held key. The server drops a second press of a key whose repeat
      // is off, so it goes out as X's own repeats reach core clients: a release and a press.
      post(XCB_KEY_RELEASE, keycode);
      post(XCB_KEY_PRESS, keycode);
      return;
    }
    // Off before the press: the server arms its repeat timer when the key goes down.
    if (turnOff && !keysRepeatOff_.test(keycode)) {
      setRepeat(keycode, false);
      keysRepeated_.set(keycode, repeated);
      keysRepeatOff_.set(keycode, true);
    }
    post(XCB_KEY_PRESS, keycode);
    keysDown_.set(keycode, true);
    return;
  }
  std::lock_guard lock(posting_);
  if (stopped_) return;
  post(XCB_KEY_RELEASE, keycode);
  keysDown_.set(keycode, false);
}

void XTestEventSink::restoreRepeats() {
  bool restored = false;
  {
    std::lock_guard lock(posting_);
    if (stopped_) return;
    restored = restoreUpKeys();
  }
  if (restored) {
    // A round trip: the local keyboard repeats again before anything else happens.
    auto* c = connection_->raw();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
}

bool XTestEventSink::restoreUpKeys() {
  bool restored = false;
  for (auto keycode : keysRepeatOff_.all()) {
    if (keysDown_.test(keycode)) continue;
    if (keysRepeated_.test(keycode)) setRepeat(keycode, true);
    keysRepeatOff_.set(keycode, false);
    keysRepeated_.set(keycode, false);
    restored = true;
  }
  xcb_flush(connection_->raw());
  return restored;
}

bool XTestEventSink::releaseRecorded() {
  bool posted = false;
  for (auto keycode : keysDown_.all()) {
    post(XCB_KEY_RELEASE, keycode);
    keysDown_.set(keycode, false);
    posted = true;
  }
  for (auto button : buttonsDown_.all()) {
    post(XCB_BUTTON_RELEASE, button);
    buttonsDown_.set(button, false);
    posted = true;
  }
  posted = restoreUpKeys() || posted;
  return posted;
}

void XTestEventSink::stopAndRelease(const std::vector<XKeycode>& taps, Duration wait) {
  const MonoTime until = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(posting_, std::defer_lock);
  // A post holds the lock for microseconds unless the server has stopped reading; then the
  // releases go out behind it on the same connection, and the lock is looked for again below.
  const bool owned = lock.try_lock_for(wait / 4);
  stopped_ = true;
  bool posted = releaseRecorded();

  for (auto keycode : taps) {
    post(XCB_KEY_PRESS, keycode);
    post(XCB_KEY_RELEASE, keycode);
    posted = true;
  }
  // The post that held the lock may have recorded a press after the look above.
  if (!owned && lock.try_lock_until(until)) posted = releaseRecorded() || posted;
  if (posted) settled(until);
}

void XTestEventSink::settled(MonoTime until) {
  auto* c = connection_->raw();
  const auto cookie = xcb_get_input_focus(c);
  xcb_flush(c);
  pollReply<xcb_get_input_focus_reply_t>(c, cookie.sequence, until);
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
  // A change the server announced is heard before the kept monitors are used.
  keyboard_->processEvents();
  return connection_->monitors();
}

}  // namespace tessaranth
