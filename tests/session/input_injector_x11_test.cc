// The injector against a real X server: what an X client sees of the posted input.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/xtest_event_sink.h"
#include "session/input_injector.h"
#include "support/manual_queue.h"
#include "support/test_display.h"
#include "support/x_test_client.h"

namespace tessaranth::test {
namespace {

using Kind = XTestClient::Event::Kind;

std::unique_ptr<EventSink> xtestSink() {
  auto opened = XConnection::open(testDisplay());
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error(failure->message());
  }
  auto sink = XTestEventSink::create(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
  if (auto* failure = std::get_if<XUnavailable>(&sink)) {
    throw std::runtime_error(failure->message());
  }
  return std::move(std::get<std::unique_ptr<XTestEventSink>>(sink));
}

auto kindIs(Kind kind) {
  return [kind](const XTestClient::Event& e) { return e.kind == kind; };
}

TEST(InputInjectorX11Test, AnXClientSeesThePeersPointerKeysAndText) {
  XInputLock lock;
  XTestClient client(testDisplay());
  client.showFocusedWindow();
  auto queue = std::make_shared<ManualQueue>();
  auto injector = InputInjector::make(queue, xtestSink(), [](Duration) {});

  // Pointer: normalised positions of the main display. The far corner tells the display's size
  // (a move to where the pointer already is would show no motion, hence the first move).
  injector->moveAbsolute(0, 0);
  injector->moveAbsolute(1, 1);
  auto corner =
      client.waitFor([](const auto& e) { return e.kind == Kind::motion && e.x > 0 && e.y > 0; });
  ASSERT_TRUE(corner);
  const int width = corner->x + 1;
  const int height = corner->y + 1;
  injector->moveAbsolute(0.25f, 0.5f);
  auto motion = client.waitFor(kindIs(Kind::motion));
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->x, std::lround(0.25 * (width - 1)));
  EXPECT_EQ(motion->y, std::lround(0.5 * (height - 1)));

  // A right click where the pointer is.
  injector->button(1, true, 1);
  injector->button(1, false, 1);
  auto press = client.waitFor(kindIs(Kind::buttonPress));
  ASSERT_TRUE(press);
  EXPECT_EQ(press->detail, 3);
  EXPECT_EQ(press->x, motion->x);
  EXPECT_EQ(press->y, motion->y);

  // Keys with flags: Shift types a capital, Command arrives as Control.
  struct KeyCase {
    std::uint16_t code;
    std::uint32_t flags;
    unsigned mask;
    char32_t character;
  };
  const KeyCase keys[] = {
      {0, InputInjector::kShift, XTestClient::kShiftMask, U'A'},
      {9, InputInjector::kCommand, XTestClient::kControlMask, U'v'},
      {1, InputInjector::kOption, XTestClient::kAltMask, U's'},
  };
  for (const auto& k : keys) {
    injector->key(k.code, true, k.flags, false);
    injector->key(k.code, false, k.flags, false);
    auto key = client.waitFor([](const auto& e) {
      return e.kind == Kind::keyPress && e.detail != 37 && e.detail != 50 && e.detail != 64;
    });
    ASSERT_TRUE(key);
    EXPECT_EQ(
        key->state & (XTestClient::kShiftMask | XTestClient::kControlMask | XTestClient::kAltMask),
        k.mask);
    EXPECT_EQ(client.characterOf(key->detail, key->state & XTestClient::kShiftMask), k.character);
  }

  // A password with a character the US layout lacks, then Return.
  injector->typePassword("z\xC3\xA9");
  std::u32string typed;
  for (int i = 0; i < 3; ++i) {
    auto key = client.waitFor(kindIs(Kind::keyPress));
    ASSERT_TRUE(key);
    typed.push_back(client.characterOf(key->detail, key->state & XTestClient::kShiftMask));
  }
  EXPECT_EQ(typed, U"z\u00e9\r");

  // The spare key goes back to nothing once typing has paused.
  queue->advance(std::chrono::seconds(1));
  ASSERT_TRUE(client.waitFor(kindIs(Kind::mappingChanged)));
  for (int keycode = 8; keycode < 256; ++keycode) {
    EXPECT_NE(client.characterOf(keycode, false), U'\u00e9') << keycode;
  }
}

}  // namespace
}  // namespace tessaranth::test
