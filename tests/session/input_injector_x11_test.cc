// The injector against a real X server: what an X client sees of the posted input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "platform/xtest_event_sink.h"
#include "session/input_backlog.h"
#include "session/input_injector.h"
#include "support/manual_queue.h"
#include "support/test_display.h"
#include "support/wait_until.h"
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
  auto injector = InputInjector::make(queue, xtestSink());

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
  InputBacklog::make(injector)->typePassword("z\xC3\xA9", nullptr, {});
  std::u32string typed;
  for (int i = 0; i < 3; ++i) {
    // The next character's pause.
    queue->advance(InputBacklog::kPasswordPause);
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

// The server's own repeat runs in real time, so this test waits for real: long enough for the
// server's repeat delay and several of its repeats.
TEST(InputInjectorX11Test, AHeldKeyRepeatsOnlyByThePeersRecords) {
  constexpr std::uint16_t kMacZ = 6, kMacA = 0;
  constexpr int kXZ = 52, kXA = 38, kXControl = 37;
  XInputLock lock;
  XTestClient client(testDisplay());
  client.showFocusedWindow();
  ASSERT_TRUE(client.keyRepeats(kXZ)) << "the test server should repeat keys by itself";
  const bool controlRepeats = client.keyRepeats(kXControl);
  auto queue = std::make_shared<ManualQueue>();
  auto injector = InputInjector::make(queue, xtestSink());

  // Command+Z held for 1.5 s with two repeat records from the peer.
  injector->key(kMacZ, true, InputInjector::kCommand, false);
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    injector->key(kMacZ, true, InputInjector::kCommand, true);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  injector->key(kMacZ, false, InputInjector::kCommand, false);

  std::vector<XTestClient::Event> seen;
  ASSERT_TRUE(client.waitFor([&](const auto& e) {
    if (e.kind == Kind::keyPress || e.kind == Kind::keyRelease) seen.push_back(e);
    return e.kind == Kind::keyRelease && e.detail == kXControl;
  }));
  // Each repeat reaches the window as X's own repeats do for core clients: a release and a
  // press, with Control down throughout.
  int zPresses = 0, controlPresses = 0;
  for (const auto& e : seen) {
    if (e.detail == kXControl && e.kind == Kind::keyRelease) {
      EXPECT_EQ(&e, &seen.back()) << "Control let go before the key";
    }
    if (e.kind != Kind::keyPress) continue;
    if (e.detail == kXZ) {
      ++zPresses;
      EXPECT_TRUE(e.state & XTestClient::kControlMask) << "a repeat lost its Control";
    }
    if (e.detail == kXControl) ++controlPresses;
  }
  EXPECT_EQ(zPresses, 3);
  EXPECT_EQ(controlPresses, 1);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2].kind, Kind::keyRelease);
  EXPECT_EQ(seen[seen.size() - 2].detail, kXZ);
  // The local keyboard repeats again once the peer has stopped typing for a while: a change of a
  // key's repeat at every keystroke would make every client reload the keyboard's description.
  queue->advance(InputInjector::kRepeatRestoreDelay - std::chrono::milliseconds(1));
  EXPECT_FALSE(client.keyRepeats(kXZ));
  queue->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(client.keyRepeats(kXZ));
  EXPECT_EQ(client.keyRepeats(kXControl), controlRepeats);

  // A key let go by releaseAll, and one still held when the injector goes away.
  injector->key(kMacA, true, 0, false);
  ASSERT_TRUE(client.waitFor([](const auto& e) { return e.kind == Kind::keyPress; }));
  EXPECT_FALSE(client.keyRepeats(kXA));
  injector->releaseAll();
  EXPECT_TRUE(client.keyRepeats(kXA));
  injector->key(kMacA, true, 0, false);
  // The press arrives after its repeat was turned off; asked sooner, the server may not know yet.
  ASSERT_TRUE(client.waitFor([](const auto& e) { return e.kind == Kind::keyPress; }));
  EXPECT_FALSE(client.keyRepeats(kXA));
  injector.reset();
  EXPECT_TRUE(client.keyRepeats(kXA));
  ASSERT_TRUE(
      client.waitFor([](const auto& e) { return e.kind == Kind::keyRelease && e.detail == kXA; }));
}

// A forced quit comes when queues are stuck: the injector's own may be, with a peer's key and
// button down and more of its input waiting behind. The release reaches the server all the same,
// and what the queue runs afterwards does not press anything again.
TEST(InputInjectorX11Test, ReleaseAllNowLetsGoWhileTheQueueIsStuck) {
  using namespace std::chrono_literals;
  constexpr std::uint16_t kMacA = 0, kMacS = 1;
  constexpr int kXA = 38, kXS = 39, kXShift = 50;
  XInputLock lock;
  XTestClient client(testDisplay());
  auto queue = SerialQueue::make("tessaranth.test.input", Clock::system(),
                                 SerialQueue::Threading::dedicatedThread);
  auto injector = InputInjector::make(queue, xtestSink());
  queue->sync([&] {
    injector->key(kMacA, true, InputInjector::kShift, false);
    injector->button(0, true, 1);
  });
  ASSERT_TRUE(waitUntil(
      [&] { return client.keyDown(kXA) && client.keyDown(kXShift) && client.buttonDown(1); }, 20s))
      << "the peer's presses never reached the server";

  std::promise<void> unstick;
  queue->async([stuck = unstick.get_future().share()] { stuck.wait(); });
  queue->async([injector] { injector->key(kMacS, true, 0, false); });
  injector->releaseAllNow();
  EXPECT_TRUE(waitUntil(
      [&] { return !client.keyDown(kXA) && !client.keyDown(kXShift) && !client.buttonDown(1); },
      20s))
      << "still down: A " << client.keyDown(kXA) << ", Shift " << client.keyDown(kXShift)
      << ", button 1 " << client.buttonDown(1);

  unstick.set_value();
  // The move asks the sink for the monitors, a round trip on its connection: a press it had
  // posted before would be on the server by then.
  queue->sync([&] { injector->moveAbsolute(0.5f, 0.5f); });
  EXPECT_FALSE(client.keyDown(kXS)) << "input queued before the release was posted after it";
}

}  // namespace
}  // namespace tessaranth::test
