#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

#include "platform/event_sink.h"
#include "platform/keyboard_map.h"
#include "platform/x_connection.h"

namespace tessaranth {

// The real EventSink: posts through XTest as if from the server's own test devices, so events
// reach whichever window the pointer or the keyboard focus says, like a local user's input.
// Owns its connection (the keyboard map reads the notifications on it). Used on the input
// queue, but for stopAndRelease(), which any thread may call.
// The server repeats a held key by its own timer, which would keep typing through a stalled
// link; repeats must come only from the peer's records. So a key's auto-repeat is off from its
// first press by this sink, and put back as it was by restoreRepeats() once the key is up (the
// injector calls it when the peer has stopped typing for a while: a change of a key's repeat
// makes every client of the display reload its keyboard description, so it must not happen per
// keystroke); keys and buttons still held when the sink goes away are released and every repeat
// restored. A press of a
// key already held (the peer's repeat) posts a release and a press.
// The server keeps a key or button of its test device down after the client that pressed it is
// gone, so what is down is also kept where a forced end can read it without the input queue: a
// record of atomic bits, and one lock held only across a press or release and its post, which
// orders a post under way before the forced end's releases.
class XTestEventSink final : public EventSink {
 public:
  // Fails when the server lacks XTEST or XKEYBOARD.
  static std::variant<std::unique_ptr<XTestEventSink>, XUnavailable> create(
      std::unique_ptr<XConnection> connection);
  ~XTestEventSink() override;

  void motion(int x, int y) override;
  void button(std::uint8_t button, bool down) override;
  void key(XKeycode keycode, bool down) override;
  std::optional<KeyStroke> strokeFor(char32_t c) override;
  void restoreSpareKeys() override;
  void restoreRepeats() override;
  void holdFlushes(bool hold) override;
  std::optional<PointerLocation> pointer() override;
  std::vector<Monitor> monitors() override;
  void stopAndRelease(const std::vector<XKeycode>& taps, Duration wait) override;

 private:
  // One bit per key code or button number, readable and writable from any thread.
  class Bits {
   public:
    bool test(std::uint8_t n) const { return (words_[n / 64].load() >> (n % 64)) & 1; }
    void set(std::uint8_t n, bool on);
    // Every number set, lowest first.
    std::vector<std::uint8_t> all() const;

   private:
    std::array<std::atomic<std::uint64_t>, 4> words_{};
  };

  XTestEventSink(std::unique_ptr<XConnection> connection, std::unique_ptr<KeyboardMap> keyboard);
  void post(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0);
  // The server's per-key auto-repeat setting of a key; on when it cannot be read.
  bool repeats(XKeycode keycode);
  void setRepeat(XKeycode keycode, bool on);
  // Posts the release of every recorded key and button, putting the keys' repeat back, and
  // forgets them; whether there was any. With `posting_` held, or once nothing else posts.
  bool releaseRecorded();
  // Puts back the repeat of the keys whose repeat is off for us and that are up; whether there
  // was any. With `posting_` held, or once nothing else posts.
  bool restoreUpKeys();
  // Waits at most until `until` for the server to have handled every request sent so far.
  void settled(MonoTime until);

  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<KeyboardMap> keyboard_;
  std::timed_mutex posting_;
  // Set by stopAndRelease(): nothing is posted afterwards.
  std::atomic<bool> stopped_{false};
  // Posts leave at holdFlushes(false) (atomic: a forced end posts from another thread).
  std::atomic<bool> flushesHeld_{false};
  // Keys and buttons this sink holds down; the keys whose repeat it turned off, and of those the
  // ones the server repeated before.
  Bits keysDown_;
  Bits keysRepeatOff_;
  Bits keysRepeated_;
  Bits buttonsDown_;
};

}  // namespace tessaranth
