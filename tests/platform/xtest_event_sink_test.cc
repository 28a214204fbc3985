#include "platform/xtest_event_sink.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>

#include "support/test_display.h"
#include "support/wait_until.h"
#include "support/x_test_client.h"

namespace tessaranth::test {
namespace {

constexpr XKeycode kXCapsLock = 66;
constexpr XKeycode kXA = 38, kXS = 39, kXShiftL = 50;

std::unique_ptr<XTestEventSink> openSink() {
  auto opened = XConnection::open(testDisplay());
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    ADD_FAILURE() << failure->message();
    return nullptr;
  }
  auto sink = XTestEventSink::create(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
  if (auto* failure = std::get_if<XUnavailable>(&sink)) {
    ADD_FAILURE() << failure->message();
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<XTestEventSink>>(sink));
}

bool isMappingChange(const XTestClient::Event& e) {
  return e.kind == XTestClient::Event::Kind::mappingChanged;
}

TEST(XTestEventSinkTest, StrokesFollowTheLayoutAndTheCapsLockState) {
  XInputLock lock;
  auto sink = openSink();
  ASSERT_TRUE(sink);
  struct Case {
    char32_t character;
    std::optional<KeyStroke> unlocked;
    std::optional<KeyStroke> capsLocked;
  };
  const Case cases[] = {
      {U'a', KeyStroke{38, false}, KeyStroke{38, true}},
      {U'A', KeyStroke{38, true}, KeyStroke{38, false}},
      {U'1', KeyStroke{10, false}, KeyStroke{10, false}},
      {U'!', KeyStroke{10, true}, KeyStroke{10, true}},
      {U' ', KeyStroke{65, false}, KeyStroke{65, false}},
      {U'\n', std::nullopt, std::nullopt},
      {U'\x7f', std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sink->strokeFor(c.character), c.unlocked) << int(c.character);
  }
  sink->key(kXCapsLock, true);
  sink->key(kXCapsLock, false);
  for (const auto& c : cases) {
    EXPECT_EQ(sink->strokeFor(c.character), c.capsLocked) << int(c.character) << " locked";
  }
  sink->key(kXCapsLock, true);
  sink->key(kXCapsLock, false);
  EXPECT_EQ(sink->strokeFor(U'a'), (KeyStroke{38, false}));
}

TEST(XTestEventSinkTest, SpareKeysTypeWhatNoKeyHasAndAreMappedBack) {
  XInputLock lock;
  XTestClient client(testDisplay());
  auto sink = openSink();
  ASSERT_TRUE(sink);

  auto eAcute = sink->strokeFor(U'\u00e9');
  ASSERT_TRUE(eAcute);
  EXPECT_TRUE(eAcute->remapped);
  EXPECT_FALSE(eAcute->shift);
  ASSERT_TRUE(client.waitFor(isMappingChange));
  EXPECT_EQ(client.characterOf(eAcute->keycode, false), U'\u00e9');
  EXPECT_EQ(sink->strokeFor(U'\u00e9'), eAcute) << "a second use keeps the key";

  auto zhe = sink->strokeFor(U'\u0436');
  ASSERT_TRUE(zhe);
  EXPECT_NE(zhe->keycode, eAcute->keycode);
  ASSERT_TRUE(client.waitFor(isMappingChange));
  EXPECT_EQ(client.characterOf(zhe->keycode, false), U'\u0436');
  EXPECT_EQ(client.characterOf(eAcute->keycode, false), U'\u00e9');

  sink->restoreSpareKeys();
  ASSERT_TRUE(client.waitFor(isMappingChange));
  ASSERT_TRUE(client.waitFor(isMappingChange));
  EXPECT_EQ(client.keysymOf(eAcute->keycode, 0), 0u);
  EXPECT_EQ(client.keysymOf(zhe->keycode, 0), 0u);
  // Characters the layout has are still typed by their own keys afterwards.
  EXPECT_EQ(sink->strokeFor(U'a'), (KeyStroke{38, false}));
}

TEST(XTestEventSinkTest, PointerAndMonitorsAreReadFromTheServer) {
  XInputLock lock;
  auto sink = openSink();
  ASSERT_TRUE(sink);
  auto monitors = sink->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto& main = *mainMonitor(monitors);

  const struct {
    int x, y;
    PointerLocation expected;
  } cases[] = {
      {123, 456, {123, 456}},
      {main.width + 500, -20, {main.width - 1, 0}},  // the server keeps it on the screen
  };
  for (const auto& c : cases) {
    sink->motion(c.x, c.y);
    EXPECT_EQ(sink->pointer(), c.expected) << c.x << ", " << c.y;
  }
}

// A pointer move asks for the monitors: the sink asks the server once and keeps them (until RandR
// says they changed), so moves cost no round trip each.
TEST(XTestEventSinkTest, MonitorsAreNotAskedForPerMove) {
  auto connection = testConnection();
  xcb_connection_t* c = connection->raw();
  auto created = XTestEventSink::create(std::move(connection));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XTestEventSink>>(created));
  auto& sink = *std::get<std::unique_ptr<XTestEventSink>>(created);
  const auto first = sink.monitors();
  ASSERT_FALSE(first.empty());
  const unsigned before = xcb_no_operation(c).sequence;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sink.monitors(), first);
  EXPECT_EQ(xcb_no_operation(c).sequence - before, 1u) << "requests sent besides the marker";
}

// The server keeps what its test device pressed down after the presser's connection is gone; a
// forced end lets go of it all from whatever thread it runs on, puts the keys' repeat back, and
// nothing posted afterwards reaches the server.
TEST(XTestEventSinkTest, StopAndReleaseLetsGoOfWhatIsHeldAndPostsNothingAfter) {
  using namespace std::chrono_literals;
  XInputLock lock;
  XTestClient client(testDisplay());
  auto sink = openSink();
  ASSERT_TRUE(sink);
  ASSERT_TRUE(client.keyRepeats(kXA)) << "the test server should repeat keys by itself";
  sink->key(kXShiftL, true);
  sink->key(kXA, true);
  sink->key(kXA, true);  // the peer's repeat: still one key down
  sink->button(1, true);
  sink->button(3, true);
  ASSERT_TRUE(waitUntil(
      [&] {
        return client.keyDown(kXShiftL) && client.keyDown(kXA) && client.buttonDown(1) &&
               client.buttonDown(3);
      },
      20s))
      << "the presses never reached the server";
  EXPECT_FALSE(client.keyRepeats(kXA));

  sink->stopAndRelease({}, 20s);
  // Waited for the server to have the releases, so they show at once.
  EXPECT_FALSE(client.keyDown(kXShiftL));
  EXPECT_FALSE(client.keyDown(kXA));
  EXPECT_FALSE(client.buttonDown(1));
  EXPECT_FALSE(client.buttonDown(3));
  EXPECT_TRUE(client.keyRepeats(kXA)) << "the key's repeat was not put back";

  sink->key(kXS, true);
  sink->button(2, true);
  // A round trip on the sink's own connection: had the presses gone out, the server would have
  // them now.
  sink->pointer();
  EXPECT_FALSE(client.keyDown(kXS));
  EXPECT_FALSE(client.buttonDown(2));
}

}  // namespace
}  // namespace tessaranth::test
