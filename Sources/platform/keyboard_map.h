#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "platform/event_sink.h"
#include "platform/x_connection.h"

namespace tessaranth {

// The keyboard map of an X display, read through xkbcommon: which key (with or without Shift)
// types a character in the current layout and lock state, and spare keys (key codes with no
// symbols) that are mapped to a character no key produces and mapped back later.
// It reads the keyboard notifications that arrive on its connection, so the connection must
// be its own. Used on one queue at a time.
class KeyboardMap {
 public:
  static std::variant<std::unique_ptr<KeyboardMap>, XUnavailable> create(XConnection& connection);
  ~KeyboardMap();
  KeyboardMap(const KeyboardMap&) = delete;
  KeyboardMap& operator=(const KeyboardMap&) = delete;

  std::optional<KeyStroke> strokeFor(char32_t c);
  void restoreSpareKeys();
  // Reads the notifications waiting on the connection (layout and mapping changes, errors), so
  // that nothing piles up between lookups; each is shown to the connection (XConnection::
  // noteEvent) first.
  void processEvents();

  struct Impl;

 private:
  explicit KeyboardMap(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth
