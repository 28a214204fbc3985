#include "session/input_injector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "session/input_backlog.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// X key codes of a PC keyboard (evdev + 8).
constexpr int kXShiftL = 50;
constexpr int kXShiftR = 62;
constexpr int kXControlL = 37;
constexpr int kXControlR = 105;
constexpr int kXAltL = 64;
constexpr int kXCapsLock = 66;
constexpr int kXA = 38;
constexpr int kXB = 56;
constexpr int kXC = 54;
constexpr int kXN = 57;
constexpr int kXE = 26;
constexpr int kXZ = 52;
constexpr int kXRight = 114;
constexpr int kXF5 = 71;
constexpr int kXReturn = 36;

// Mac virtual key codes and flags.
constexpr std::uint16_t kMacA = 0, kMacC = 8, kMacZ = 6, kMacN = 45, kMacRight = 124, kMacF5 = 96;
constexpr std::uint16_t kMacCommand = 55, kMacRightCommand = 54, kMacShift = 56,
                        kMacRightShift = 60, kMacControl = 59, kMacFn = 63, kMacCapsLock = 57;
constexpr std::uint32_t kShift = InputInjector::kShift, kCommand = InputInjector::kCommand,
                        kOption = InputInjector::kOption, kControl = InputInjector::kControl,
                        kFn = InputInjector::kFn;

class InputInjectorTest : public ::testing::Test {
 protected:
  void start(std::vector<Monitor> monitors = {Monitor{1, "screen", 0, 0, 1920, 1080, true}}) {
    auto recording = std::make_unique<RecordingEventSink>();
    recording->setMonitors(std::move(monitors));
    sink = recording.get();
    injector = InputInjector::make(queue, std::move(recording));
  }
  void SetUp() override { start(); }

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  RecordingEventSink* sink = nullptr;
  std::shared_ptr<InputInjector> injector;
};

struct KeyRecord {
  std::uint16_t code;
  bool down;
  std::uint32_t flags = 0;
};

struct KeyCase {
  const char* name;
  bool exactShortcuts;
  std::vector<KeyRecord> records;
  std::vector<SinkEvent> expected;
  std::uint32_t flagsAfter;
};

TEST_F(InputInjectorTest, KeysAndFlagsBecomeXKeyPresses) {
  const KeyCase cases[] = {
      {"a held Shift is a real Shift press around the key",
       false,
       {{kMacShift, true}, {kMacA, true, kShift}, {kMacA, false, kShift}, {kMacShift, false}},
       {KeyDown(kXShiftL), KeyDown(kXA), KeyUp(kXA), KeyUp(kXShiftL)},
       0},
      {"Command in the flags alone holds Control until the key's release",
       false,
       {{kMacC, true, kCommand}, {kMacC, false, kCommand}},
       {KeyDown(kXControlL), KeyDown(kXC), KeyUp(kXC), KeyUp(kXControlL)},
       0},
      {"several flags are pressed in turn and released in reverse after the key",
       false,
       {{kMacZ, true, kShift | kOption}, {kMacZ, false, kShift | kOption}},
       {KeyDown(kXShiftL), KeyDown(kXAltL), KeyDown(kXZ), KeyUp(kXZ), KeyUp(kXAltL),
        KeyUp(kXShiftL)},
       0},
      {"a held Command+Z repeats as Control+Z: the repeat is the key alone",
       false,
       {{kMacZ, true, kCommand}, {kMacZ, true, kCommand}, {kMacZ, false, kCommand}},
       {KeyDown(kXControlL), KeyDown(kXZ), KeyDown(kXZ), KeyUp(kXZ), KeyUp(kXControlL)},
       0},
      {"two held keys share the Control their flags pressed until the last goes up",
       false,
       {{kMacC, true, kCommand}, {kMacZ, true, kCommand}, {kMacC, false}, {kMacZ, false}},
       {KeyDown(kXControlL), KeyDown(kXC), KeyDown(kXZ), KeyUp(kXC), KeyUp(kXZ), KeyUp(kXControlL)},
       0},
      {"a Command pressed by the peer takes over the Control the flags pressed",
       false,
       {{kMacC, true, kCommand}, {kMacCommand, true}, {kMacC, false}},
       {KeyDown(kXControlL), KeyDown(kXC), KeyUp(kXC)},
       kCommand},
      {"a held Command already gives the Control that the flags ask for",
       false,
       {{kMacCommand, true}, {kMacC, true, kCommand}, {kMacC, false, kCommand}},
       {KeyDown(kXControlL), KeyDown(kXC), KeyUp(kXC)},
       kCommand},
      {"held modifiers count even when the record's flags omit them",
       false,
       {{kMacShift, true}, {kMacA, true, 0}},
       {KeyDown(kXShiftL), KeyDown(kXA)},
       kShift},
      {"Command and Control share X's Control key until both are up",
       false,
       {{kMacCommand, true}, {kMacControl, true}, {kMacCommand, false}},
       {KeyDown(kXControlL)},
       kControl},
      {"right-hand modifiers stay right-hand",
       false,
       {{kMacRightCommand, true},
        {kMacRightShift, true},
        {kMacA, true, kCommand | kShift},
        {kMacA, false},
        {kMacRightShift, false},
        {kMacRightCommand, false}},
       {KeyDown(kXControlR), KeyDown(kXShiftR), KeyDown(kXA), KeyUp(kXA), KeyUp(kXShiftR),
        KeyUp(kXControlR)},
       0},
      {"a named action's key carries exactly its own flags",
       true,
       {{kMacShift, true}, {kMacZ, true, kCommand}, {kMacZ, false, kCommand}},
       {KeyDown(kXShiftL), KeyUp(kXShiftL), KeyDown(kXControlL), KeyDown(kXZ), KeyUp(kXZ),
        KeyUp(kXControlL), KeyDown(kXShiftL)},
       kShift},
      {"the arrow and function key flags press nothing",
       false,
       {{kMacRight, true, 0xA00000},
        {kMacRight, false, 0xA00000},
        {kMacF5, true, kFn},
        {kMacF5, false, kFn}},
       {KeyDown(kXRight), KeyUp(kXRight), KeyDown(kXF5), KeyUp(kXF5)},
       0},
      {"the Fn sequence posts only the key and leaves nothing held",
       false,
       {{kMacFn, true, kFn}, {kMacN, true, kFn}, {kMacN, false, kFn}, {kMacFn, false, 0}},
       {KeyDown(kXN), KeyUp(kXN)},
       0},
      {"Caps Lock records carry the lock state: each change is one tap",
       false,
       {{kMacCapsLock, true}, {kMacCapsLock, true}, {kMacA, true}, {kMacCapsLock, false}},
       {KeyDown(kXCapsLock), KeyUp(kXCapsLock), KeyDown(kXA), KeyDown(kXCapsLock),
        KeyUp(kXCapsLock)},
       0},
      {"keys without an X key post nothing", false, {{52, true}, {200, true}, {52, false}}, {}, 0},
      {"a release of a key that is not held is posted anyway",
       false,
       {{kMacA, false}, {kMacShift, false}},
       {KeyUp(kXA), KeyUp(kXShiftL)},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    injector->setExactShortcuts(c.exactShortcuts);
    for (const auto& r : c.records) injector->key(r.code, r.down, r.flags, false);
    EXPECT_THAT(sink->events(), ElementsAreArray(c.expected));
    EXPECT_EQ(injector->modifierFlags(), c.flagsAfter);
  }
}

TEST_F(InputInjectorTest, ReleaseAllLetsGoOfEverythingOnceInItsOrder) {
  injector->button(2, true, 1);
  injector->button(0, true, 1);
  injector->button(4, true, 1);
  injector->button(3, true, 1);
  injector->key(kMacCommand, true, 0, false);
  injector->key(kMacControl, true, 0, false);
  injector->key(kMacShift, true, 0, false);
  injector->key(kMacCapsLock, true, 0, false);
  injector->key(kMacA, true, kShift, true);
  injector->key(kMacN, true, 0, false);
  // A key whose flags pressed Alt for it.
  injector->key(kMacZ, true, kOption, false);
  // A touch scroll still releasing its points.
  injector->scrollSmoother().receive(0, 0, 1, 0);
  injector->scrollSmoother().receive(0, 100, 2, 0);
  sink->take();

  injector->releaseAll();
  auto released = sink->take();
  EXPECT_THAT(released, UnorderedElementsAreArray(
                            {ButtonUp(1), ButtonUp(2), ButtonUp(9), ButtonUp(8), KeyUp(kXA),
                             KeyUp(kXN), KeyUp(kXZ), KeyUp(kXAltL), KeyUp(kXControlL),
                             KeyUp(kXShiftL), KeyDown(kXCapsLock), KeyUp(kXCapsLock),
                             // the scroll's 100 points: two whole clicks up
                             ButtonDown(4), ButtonUp(4), ButtonDown(4), ButtonUp(4)}));
  // Buttons, other buttons, keys, modifiers, then the scroll: a key is never let go with a
  // modifier already up, and the scroll's last clicks carry no held button.
  auto group = [](const SinkEvent& e) {
    if (e.kind == SinkEvent::Kind::button) {
      if (e.a == 1 || e.a == 2 || e.a == 3) return 0;
      if (e.a >= 8) return 1;
      return 4;
    }
    if (e.a == kXA || e.a == kXN || e.a == kXZ) return 2;
    return 3;
  };
  std::vector<int> groups;
  for (const auto& e : released) groups.push_back(group(e));
  EXPECT_TRUE(std::is_sorted(groups.begin(), groups.end())) << ::testing::PrintToString(released);
  EXPECT_EQ(injector->modifierFlags(), 0u);
  EXPECT_FALSE(injector->scrollSmoother().ticking());

  injector->releaseAll();
  queue->advance(seconds(1));
  EXPECT_THAT(sink->take(), IsEmpty());
  // Nothing stale is pressed with the next key.
  injector->key(kMacA, true, 0, false);
  EXPECT_THAT(sink->take(), ElementsAre(KeyDown(kXA)));
}

// The forced release lets go of what the sink holds and unlocks a Caps Lock the peer left locked,
// once, whether or not the queue's own release has run.
TEST_F(InputInjectorTest, ReleaseAllNowUnlocksACapsLockThePeerLockedOnce) {
  struct Case {
    const char* name;
    std::vector<KeyRecord> records;
    bool releaseOnQueueFirst;
    std::vector<SinkEvent> expected;
  };
  const Case cases[] = {
      {"locked, a key held",
       {{kMacCapsLock, true}, {kMacA, true, kShift}},
       false,
       {KeyUp(kXA), KeyUp(kXShiftL), KeyDown(kXCapsLock), KeyUp(kXCapsLock)}},
      {"locked and unlocked again", {{kMacCapsLock, true}, {kMacCapsLock, false}}, false, {}},
      {"locked, then the queue's release", {{kMacCapsLock, true}}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (const auto& r : c.records) injector->key(r.code, r.down, r.flags, false);
    if (c.releaseOnQueueFirst) injector->releaseAll();
    sink->take();
    injector->releaseAllNow();
    EXPECT_THAT(sink->take(), ElementsAreArray(c.expected));
    EXPECT_TRUE(sink->stopped());
    injector->releaseAllNow();
    EXPECT_THAT(sink->take(), IsEmpty());
  }
}

// A recording sink that a forced release may call from another thread while the queue's thread
// is inside a post: every call is recorded under one lock, and the post of one chosen key event,
// once recorded, holds its thread until the test lets it go.
class HoldingSink final : public EventSink {
 public:
  void motion(int x, int y) override {
    std::lock_guard lock(mutex_);
    inner_.motion(x, y);
  }
  void button(std::uint8_t button, bool down) override {
    std::lock_guard lock(mutex_);
    inner_.button(button, down);
  }
  void key(XKeycode keycode, bool down) override {
    bool hold = false;
    {
      std::lock_guard lock(mutex_);
      inner_.key(keycode, down);
      hold = holdAt_ && *holdAt_ == (down ? KeyDown(keycode) : KeyUp(keycode));
      if (hold) holdAt_.reset();
    }
    if (!hold) return;
    held_.set_value();
    letGo_.get_future().wait();
  }
  std::optional<KeyStroke> strokeFor(char32_t c) override {
    std::lock_guard lock(mutex_);
    return inner_.strokeFor(c);
  }
  void restoreSpareKeys() override {
    std::lock_guard lock(mutex_);
    inner_.restoreSpareKeys();
  }
  std::optional<PointerLocation> pointer() override {
    std::lock_guard lock(mutex_);
    return inner_.pointer();
  }
  std::vector<Monitor> monitors() override {
    std::lock_guard lock(mutex_);
    return inner_.monitors();
  }
  void stopAndRelease(const std::vector<XKeycode>& taps, Duration wait) override {
    std::lock_guard lock(mutex_);
    inner_.stopAndRelease(taps, wait);
  }

  // The next post of `event` holds its thread; held() waits until it does.
  void holdAt(SinkEvent event) {
    std::lock_guard lock(mutex_);
    holdAt_ = event;
  }
  void held() { held_.get_future().wait(); }
  void letGo() { letGo_.set_value(); }
  std::vector<SinkEvent> events() {
    std::lock_guard lock(mutex_);
    return inner_.events();
  }

 private:
  std::mutex mutex_;
  RecordingEventSink inner_;
  std::optional<SinkEvent> holdAt_;
  std::promise<void> held_;
  std::promise<void> letGo_;
};

// A forced release from another thread can come between the press and the release of a Caps Lock
// tap on the queue. The lock is still tapped once for each change, by one side or the other, and
// ends unlocked.
TEST(InputInjectorForcedReleaseTest, ACapsLockTapUnderWayIsNotTappedAgainNorForgotten) {
  struct Case {
    const char* name;
    std::vector<KeyRecord> before;
    std::function<void(InputInjector&)> tap;
    std::vector<SinkEvent> expected;
  };
  const auto lock = KeyDown(kXCapsLock), unlock = KeyUp(kXCapsLock);
  const Case cases[] = {
      {"the peer locks it: the forced release unlocks it",
       {},
       [](InputInjector& injector) { injector.key(kMacCapsLock, true, 0, false); },
       {lock, unlock, lock, unlock}},
      {"the peer unlocks it: nothing more",
       {{kMacCapsLock, true}},
       [](InputInjector& injector) { injector.key(kMacCapsLock, false, 0, false); },
       {lock, unlock, lock, unlock}},
      {"the queue's release unlocks it: nothing more",
       {{kMacCapsLock, true}},
       [](InputInjector& injector) { injector.releaseAll(); },
       {lock, unlock, lock, unlock}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<HoldingSink>();
    HoldingSink* sink = owned.get();
    auto injector = InputInjector::make(std::make_shared<ManualQueue>(), std::move(owned));
    for (const auto& r : c.before) injector->key(r.code, r.down, r.flags, false);
    sink->holdAt(KeyDown(kXCapsLock));
    auto queueSide = std::async(std::launch::async, [&] { c.tap(*injector); });
    sink->held();
    auto forced = std::async(std::launch::async, [&] { injector->releaseAllNow(); });
    // Left alone, the forced release would be done in a moment, in the middle of the tap.
    forced.wait_for(std::chrono::milliseconds(100));
    sink->letGo();
    queueSide.get();
    forced.get();
    EXPECT_THAT(sink->events(), ElementsAreArray(c.expected));
  }
}

TEST_F(InputInjectorTest, ButtonsMapToXButtonsAndDragWithTheHeldButton) {
  const std::pair<std::uint8_t, int> buttons[] = {{0, 1}, {1, 3}, {2, 2}, {3, 8}, {4, 9}};
  for (auto [mac, x] : buttons) {
    injector->button(mac, true, 0);
    injector->button(mac, false, 2);
    EXPECT_THAT(sink->take(), ElementsAre(ButtonDown(x), ButtonUp(x))) << int(mac);
  }
  injector->button(251, true, 1);
  EXPECT_THAT(sink->take(), IsEmpty());

  // A drag selection: the button stays down across the moves; X makes them drags.
  injector->moveAbsolute(0.1f, 0.1f);
  injector->button(0, true, 1);
  injector->moveAbsolute(0.2f, 0.1f);
  injector->moveRelative(50, 20);
  injector->button(0, false, 1);
  EXPECT_THAT(sink->take(), ElementsAre(Motion(192, 108), ButtonDown(1), Motion(384, 108),
                                        Motion(434, 128), ButtonUp(1)));
}

TEST_F(InputInjectorTest, AbsoluteMovesLandInsideTheTargetDisplay) {
  start({Monitor{1, "left", 0, 0, 1920, 1080, true}, Monitor{2, "right", 1920, 0, 1280, 1024}});
  EXPECT_EQ(injector->targetDisplay(), 1u);
  struct Case {
    DisplayId target;
    float nx, ny;
    std::vector<SinkEvent> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {2, 1, 1, {Motion(3199, 1023)}},
      {2, -0.5f, 2, {Motion(1920, 1023)}},
      {2, 0, 0, {Motion(1920, 0)}},
      {2, 0.5f, 0.5f, {Motion(2560, 512)}},
      {2, nan, 0.5f, {}},
      {7, 1, 1, {Motion(1919, 1079)}},  // a display that went away: the main one
  };
  for (const auto& c : cases) {
    injector->setTargetDisplay(c.target);
    injector->moveAbsolute(c.nx, c.ny);
    EXPECT_THAT(sink->take(), ElementsAreArray(c.expected)) << c.nx << ", " << c.ny;
  }
}

TEST_F(InputInjectorTest, RelativeMovesStartFromTheLastPostedPointWhileItIsFresh) {
  start({Monitor{1, "left", 0, 0, 1920, 1080, true}, Monitor{2, "right", 1920, 0, 1280, 1024}});
  injector->setTargetDisplay(2);

  // The pointer is on the other display: the move starts at the target's centre.
  sink->setPointer(PointerLocation{100, 100});
  injector->moveRelative(10, -10);
  EXPECT_THAT(sink->take(), ElementsAre(Motion(2570, 502)));

  // Pushing past the right edge stops at the last column.
  injector->moveRelative(5000, 0);
  EXPECT_THAT(sink->take(), ElementsAre(Motion(3199, 502)));

  // Fractions of a point add up while the last posted point stands for the pointer, even if
  // the system pointer says otherwise.
  injector->postMove(2000, 10);
  sink->setPointer(PointerLocation{2500, 300});
  queue->advance(std::chrono::milliseconds(100));
  injector->moveRelative(0.4f, 0.4f);
  injector->moveRelative(0.4f, 0.4f);
  EXPECT_THAT(sink->take(), ElementsAre(Motion(2000, 10), Motion(2000, 10), Motion(2001, 11)));

  // Half a second later the system pointer counts again (a local user moved it).
  sink->setPointer(PointerLocation{2500, 300});
  queue->advance(std::chrono::milliseconds(500));
  injector->moveRelative(1, 1);
  EXPECT_THAT(sink->take(), ElementsAre(Motion(2501, 301)));
}

TEST_F(InputInjectorTest, ScrollBecomesWheelClicksWithTheRemainderCarried) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, float>> wheelRecords;  // (dx, dy), no phase: posted at once
    std::vector<SinkEvent> expected;
  };
  auto clicks = [](int button, int n) {
    std::vector<SinkEvent> events;
    for (int i = 0; i < n; ++i) {
      events.push_back(ButtonDown(button));
      events.push_back(ButtonUp(button));
    }
    return events;
  };
  const Case cases[] = {
      {"one click's worth scrolls up", {{0, 48}}, clicks(4, 1)},
      {"partial clicks add up", {{0, 30}, {0, 30}, {0, 30}}, clicks(4, 1)},
      {"down, with the remainder kept", {{0, -100}, {0, -44}}, clicks(5, 3)},
      {"positive dx scrolls left", {{50, 0}}, clicks(6, 1)},
      {"negative dx scrolls right", {{-96, 0}}, clicks(7, 2)},
      {"an absurd delta stays bounded", {{0, 500000}}, clicks(4, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (auto [dx, dy] : c.wheelRecords) injector->scrollSmoother().receive(dx, dy, 0, 0);
    EXPECT_THAT(sink->events(), ElementsAreArray(c.expected));
  }
}

TEST_F(InputInjectorTest, MagnifyIsControlAndTheWheelOtherGesturesAreDropped) {
  injector->gesture(1, 1, 0.05f);  // half a click: nothing yet
  EXPECT_THAT(sink->take(), IsEmpty());
  injector->gesture(1, 2, 0.1f);
  EXPECT_THAT(sink->take(),
              ElementsAre(KeyDown(kXControlL), ButtonDown(4), ButtonUp(4), KeyUp(kXControlL)));
  injector->gesture(1, 3, 0.04f);  // 0.9 of a click: the gesture's end drops it
  injector->gesture(1, 1, -0.25f);
  EXPECT_THAT(sink->take(), ElementsAre(KeyDown(kXControlL), ButtonDown(5), ButtonUp(5),
                                        ButtonDown(5), ButtonUp(5), KeyUp(kXControlL)));

  // With the peer holding Command, Control is already down.
  injector->key(kMacCommand, true, 0, false);
  injector->gesture(1, 1, 0.1f);
  EXPECT_THAT(sink->take(), ElementsAre(KeyDown(kXControlL), ButtonDown(4), ButtonUp(4)));

  injector->gesture(2, 1, 0.5f);
  injector->gesture(2, 2, 0.5f);
  injector->gesture(3, 0, 0);
  injector->gesture(9, 1, 1);
  injector->gesture(1, 2, std::numeric_limits<float>::infinity());
  EXPECT_THAT(sink->take(), IsEmpty());
}

TEST_F(InputInjectorTest, TypedPasswordsUseTheKeyboardMapThenReturn) {
  struct Case {
    const char* name;
    std::vector<KeyRecord> before;
    std::string password;
    std::vector<SinkEvent> expected;
    std::size_t pauses;
  };
  const Case cases[] = {
      {"lower then upper case",
       {},
       "aB",
       {KeyDown(kXA), KeyUp(kXA), KeyDown(kXShiftL), KeyDown(kXB), KeyUp(kXB), KeyUp(kXShiftL),
        KeyDown(kXReturn), KeyUp(kXReturn)},
       2},
      {"empty: Return alone", {}, "", {KeyDown(kXReturn), KeyUp(kXReturn)}, 0},
      {"a character no key types goes through a spare key",
       {},
       "\xC3\xA9",
       {Remap(255, U'\u00e9'), KeyDown(255), KeyUp(255), KeyDown(kXReturn), KeyUp(kXReturn)},
       1},
      {"a line break pair is one Return",
       {},
       "a\r\nb",
       {KeyDown(kXA), KeyUp(kXA), KeyDown(kXReturn), KeyUp(kXReturn), KeyDown(kXB), KeyUp(kXB),
        KeyDown(kXReturn), KeyUp(kXReturn)},
       3},
      {"a Shift the peer holds is let go for an unshifted character",
       {{kMacShift, true}},
       "a",
       {KeyDown(kXShiftL), KeyUp(kXShiftL), KeyDown(kXA), KeyUp(kXA), KeyDown(kXShiftL),
        KeyDown(kXReturn), KeyUp(kXReturn)},
       1},
      {"a base letter and its combining mark are one step",
       {},
       "e\xCC\x81"
       "a",
       {KeyDown(kXE), KeyUp(kXE), Remap(255, U'\u0301'), KeyDown(255), KeyUp(255), KeyDown(kXA),
        KeyUp(kXA), KeyDown(kXReturn), KeyUp(kXReturn)},
       2},
      {"a character outside the basic plane is one step",
       {},
       "\xF0\x9F\x94\x91",
       {Remap(255, U'\U0001F511'), KeyDown(255), KeyUp(255), KeyDown(kXReturn), KeyUp(kXReturn)},
       1},
      {"broken UTF-8 types the replacement character",
       {},
       "\xFF",
       {Remap(255, U'\ufffd'), KeyDown(255), KeyUp(255), KeyDown(kXReturn), KeyUp(kXReturn)},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (const auto& r : c.before) injector->key(r.code, r.down, r.flags, false);
    // Typed as an unlock types it: through a backlog, a character a turn.
    std::optional<bool> finished;
    InputBacklog::make(injector)->typePassword(c.password, nullptr,
                                               [&](bool typed) { finished = typed; });
    queue->runUntilIdle();
    // Each pause is whole: nothing more is typed before its end.
    std::size_t pauses = 0;
    while (!finished && pauses <= c.pauses) {
      const std::size_t posted = sink->events().size();
      queue->advance(InputBacklog::kPasswordPause - std::chrono::milliseconds(1));
      EXPECT_EQ(sink->events().size(), posted);
      queue->advance(std::chrono::milliseconds(1));
      ++pauses;
    }
    EXPECT_EQ(finished, std::optional<bool>(true));
    EXPECT_THAT(sink->events(), ElementsAreArray(c.expected));
    EXPECT_EQ(pauses, c.pauses);
  }
}

TEST_F(InputInjectorTest, SpareKeysAreRestoredOnceTypingHasPaused) {
  injector->typeCharacter(U'\u00e9');
  queue->advance(std::chrono::milliseconds(600));
  injector->typeCharacter(U'\u00e9');  // still mapped: no second remap
  injector->typeCharacter(U'\u00fc');
  queue->advance(std::chrono::milliseconds(900));
  EXPECT_THAT(sink->take(),
              ElementsAre(Remap(255, U'\u00e9'), KeyDown(255), KeyUp(255), KeyDown(255), KeyUp(255),
                          Remap(254, U'\u00fc'), KeyDown(254), KeyUp(254)));
  queue->advance(std::chrono::milliseconds(100));
  EXPECT_THAT(sink->take(), ElementsAre(Restore()));
}

// A run of typing arms one timer for giving the keys their own repeat back, however many keys it
// holds: on the real clock every timer is armed and cancelled on the shared threads, so a timer
// per key let a peer's key flood keep those threads (and the handshakes they answer) busy. The
// repeat still comes back the delay after the last key, not after the first.
TEST_F(InputInjectorTest, ARunOfTypingArmsOneTimerAndTheRepeatComesBackAfterItsLastKey) {
  const std::uint64_t armedBefore = queue->manualClock().wakeupsArmed();
  for (int i = 0; i < 2000; ++i) injector->key(kMacA, i % 2 == 0, 0, false);
  EXPECT_EQ(queue->manualClock().wakeupsArmed() - armedBefore, 1u);
  queue->advance(std::chrono::milliseconds(300));
  for (int i = 0; i < 2000; ++i) injector->key(kMacA, i % 2 == 0, 0, false);
  EXPECT_EQ(queue->manualClock().wakeupsArmed() - armedBefore, 1u);

  queue->advance(std::chrono::milliseconds(300));
  EXPECT_EQ(sink->repeatsRestored(), 0) << "0.3 s after the last key";
  queue->advance(InputInjector::kRepeatRestoreDelay - std::chrono::milliseconds(300) -
                 std::chrono::milliseconds(1));
  EXPECT_EQ(sink->repeatsRestored(), 0);
  queue->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(sink->repeatsRestored(), 1);
  EXPECT_EQ(queue->manualClock().wakeupsArmed() - armedBefore, 2u);

  // The next run of typing arms its own timer.
  injector->key(kMacA, true, 0, false);
  injector->key(kMacA, false, 0, false);
  queue->advance(InputInjector::kRepeatRestoreDelay);
  EXPECT_EQ(sink->repeatsRestored(), 2);
  EXPECT_EQ(queue->manualClock().wakeupsArmed() - armedBefore, 3u);
}

// Characters typed through a spare key are the same: a run of them arms one timer for mapping the
// spare keys back (and one for the repeat), which comes a hold after the last of them.
TEST_F(InputInjectorTest, ARunOfSpareKeyCharactersArmsOneTimer) {
  const std::uint64_t armedBefore = queue->manualClock().wakeupsArmed();
  for (int i = 0; i < 500; ++i) injector->typeCharacter(i % 2 == 0 ? U'\u00e9' : U'\u00fc');
  EXPECT_EQ(queue->manualClock().wakeupsArmed() - armedBefore, 2u);
  sink->take();
  queue->advance(std::chrono::milliseconds(999));
  EXPECT_THAT(sink->take(), IsEmpty());
  queue->advance(std::chrono::milliseconds(1));
  EXPECT_THAT(sink->take(), ElementsAre(Restore()));
}

}  // namespace
}  // namespace tessaranth::test
