#pragma once

#include <map>
#include <memory>
#include <variant>

#include "platform/event_sink.h"
#include "platform/keyboard_map.h"
#include "platform/x_connection.h"

namespace tessaranth {

// The real EventSink: posts through XTest as if from the server's own test devices, so events
// reach whichever window the pointer or the keyboard focus says, like a local user's input.
// Owns its connection (the keyboard map reads the notifications on it). Used on the input
// queue only.
// The server repeats a held key by its own timer, which would keep typing through a stalled
// link; repeats must come only from the peer's records. So while this sink holds a key down,
// that key's auto-repeat is off, and it is put back as it was when the key goes up; keys still
// held when the sink goes away are released and their repeat restored. A press of a key already
// held (the peer's repeat) posts a release and a press.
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
  std::optional<PointerLocation> pointer() override;
  std::vector<Monitor> monitors() override;

 private:
  XTestEventSink(std::unique_ptr<XConnection> connection, std::unique_ptr<KeyboardMap> keyboard);
  void post(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0);
  // The server's per-key auto-repeat setting of a key; on when it cannot be read.
  bool repeats(XKeycode keycode);
  void setRepeat(XKeycode keycode, bool on);
  void releaseHeldKeys();

  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<KeyboardMap> keyboard_;
  // Keys this sink holds down, with whether the server repeated each before it was pressed.
  std::map<XKeycode, bool> held_;
};

}  // namespace tessaranth
