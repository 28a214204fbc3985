#pragma once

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

  std::unique_ptr<XConnection> connection_;
  std::unique_ptr<KeyboardMap> keyboard_;
};

}  // namespace tessaranth
