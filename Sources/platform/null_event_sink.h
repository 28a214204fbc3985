#pragma once

#include <optional>
#include <vector>

#include "platform/event_sink.h"

namespace tessaranth {

// An event sink that posts nothing and knows no keys, pointer or monitors: an input injector
// over it changes nothing on the machine (the self-test's host).
class NullEventSink final : public EventSink {
 public:
  void motion(int, int) override {}
  void button(std::uint8_t, bool) override {}
  void key(XKeycode, bool) override {}
  std::optional<KeyStroke> strokeFor(char32_t) override { return std::nullopt; }
  void restoreSpareKeys() override {}
  std::optional<PointerLocation> pointer() override { return std::nullopt; }
  std::vector<Monitor> monitors() override { return {}; }
  void stopAndRelease(const std::vector<XKeycode>&, Duration) override {}
};

}  // namespace tessaranth
