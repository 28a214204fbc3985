/*
 * Drives an InputInjector with named actions and checks what comes out of it: key events in a
 * recording sink, or requests to a fake desktop. The fixture gives both fakes to the injector and
 * keeps plain pointers to look at them. Key actions find their key codes through the desktop, so
 * without it, or without its keys, they post nothing. The mapping of raw numbers, the shortcut
 * settings and the neighbour arithmetic have tests that need no injector.
 */
#include "session/named_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session/input_injector.h"
#include "support/fake_desktop_control.h"
#include "support/logged_lines.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// X key codes of a PC keyboard (evdev + 8).
constexpr int kXShiftL = 50;
constexpr int kXControlL = 37;
constexpr int kXAltL = 64;
// The peer's code for Shift, from a different numbering than the constants above: key() takes 56
// and the sink must show X key 50.
constexpr std::uint16_t kMacShift = 56;

// A key code for each key symbol the table uses (any distinct numbers will do).
const std::map<std::uint32_t, XKeycode> kKeys = {
    {0xffeb, 133},     {0xffbf, 68},      {0xff09, 23},      {0xff61, 107},     {0xff51, 113},
    {0xff53, 114},     {'w', 25},         {'q', 24},         {'t', 28},         {'z', 52},
    {0x1008ff13, 123}, {0x1008ff11, 122}, {0x1008ff12, 121}, {0x1008ff02, 233}, {0x1008ff03, 232},
    {0x1008ff14, 172}, {0x1008ff17, 171}, {0x1008ff16, 173}};

class NamedActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto recording = std::make_unique<RecordingEventSink>();
    sink = recording.get();
    injector = InputInjector::make(queue, std::move(recording));
    auto fake = std::make_unique<FakeDesktopControl>();
    fake->keys = kKeys;
    desktop = fake.get();
    injector->setDesktopControl(std::move(fake));
  }

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  // Both pointers are borrowed, since SetUp moves the objects into the injector. Do not use
  // desktop after another setDesktopControl call has replaced it.
  RecordingEventSink* sink = nullptr;
  FakeDesktopControl* desktop = nullptr;
  std::shared_ptr<InputInjector> injector;
};

// A key tap with modifier keys around it, pressed in Shift, Control, Alt order.
std::vector<SinkEvent> tap(int key, std::vector<int> modifiers = {}) {
  std::vector<SinkEvent> events;
  for (int m : modifiers) events.push_back(KeyDown(m));
  events.push_back(KeyDown(key));
  events.push_back(KeyUp(key));
  // Modifiers come up in reverse order. tap(23, {50, 37}) gives down 50, 37, 23, then up 23, 37,
  // 50.
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) events.push_back(KeyUp(*it));
  return events;
}

TEST(InputActionTest, RawValuesOneToThirtyEight) {
  // The neighbours of the valid range, 0 and 39, and the largest byte, 255, must give no action,
  // not the nearest one.
  EXPECT_FALSE(inputActionFrom(0));
  EXPECT_FALSE(inputActionFrom(39));
  EXPECT_FALSE(inputActionFrom(255));
  EXPECT_EQ(inputActionFrom(1), InputAction::missionControl);
  EXPECT_EQ(inputActionFrom(20), InputAction::volumeUp);
  EXPECT_EQ(inputActionFrom(38), InputAction::redo);
  EXPECT_EQ(inputActionName(InputAction::missionControl), "missionControl");
  EXPECT_EQ(inputActionName(InputAction::redo), "redo");
}

TEST_F(NamedActionsTest, EveryActionPostsItsKeysOrAsksTheDesktop) {
  struct Case {
    int raw;
    std::vector<SinkEvent> events;
    std::vector<std::string> requests;
  };
  // A row with no events and no requests (2, 10, 12, 15, 16 and 17) means the action must do
  // nothing at all, not that it is untested. Rows 11 and 18 share one key.
  const std::vector<Case> cases = {
      {1, tap(133), {}},
      {2, {}, {}},
      {3, {}, {"showDesktop"}},
      {4, {}, {"moveDesktop -1"}},
      {5, {}, {"moveDesktop 1"}},
      {6, tap(68, {kXAltL}), {}},
      {7, {}, {"lockSession"}},
      {8, {}, {"displayOff"}},
      {9, tap(23, {kXAltL}), {}},
      {10, {}, {}},
      {11, tap(107), {}},
      {12, {}, {}},
      {13, tap(25, {kXControlL}), {}},
      {14, tap(24, {kXControlL}), {}},
      {15, {}, {}},
      {16, {}, {}},
      {17, {}, {}},
      {18, tap(107), {}},
      {19, tap(107, {kXShiftL}), {}},
      {20, tap(123), {}},
      {21, tap(122), {}},
      {22, tap(121), {}},
      {23, tap(233), {}},
      {24, tap(232), {}},
      {25, tap(172), {}},
      {26, tap(171), {}},
      {27, tap(173), {}},
      {28, tap(113, {kXAltL}), {}},
      {29, tap(114, {kXAltL}), {}},
      {30, tap(23, {kXControlL}), {}},
      {31, tap(23, {kXShiftL, kXControlL}), {}},
      {32, tap(28, {kXControlL}), {}},
      {33, tap(28, {kXShiftL, kXControlL}), {}},
      {34, {}, {"iconifyActiveApp"}},
      {35, {}, {"iconifyActiveWindow"}},
      {36, {}, {"toggleActiveFullScreen"}},
      {37, tap(52, {kXControlL}), {}},
      {38, tap(52, {kXShiftL, kXControlL}), {}},
  };
  // Catches a row left out when the table is edited; the raw values then go through
  // inputActionFrom, whose result is dereferenced unchecked.
  ASSERT_EQ(cases.size(), 38u);
  for (const auto& c : cases) {
    injector->perform(*inputActionFrom(static_cast<std::uint8_t>(c.raw)));
    EXPECT_THAT(sink->take(), ElementsAreArray(c.events)) << "action " << c.raw;
    EXPECT_THAT(desktop->requests, ElementsAreArray(c.requests)) << "action " << c.raw;
    // requests is a plain list that keeps growing, so without this a row would also see the
    // requests of the rows before it.
    desktop->requests.clear();
  }
}

TEST_F(NamedActionsTest, UndoCarriesExactlyItsOwnModifiersWhilePeerHoldsShift) {
  injector->key(kMacShift, true, InputInjector::kShift, false);
  EXPECT_THAT(sink->take(), ElementsAre(KeyDown(kXShiftL)));
  injector->perform(InputAction::undo);
  // Shift goes up for the chord and comes back for the peer afterwards.
  EXPECT_THAT(sink->take(), ElementsAre(KeyUp(kXShiftL), KeyDown(kXControlL), KeyDown(52),
                                        KeyUp(52), KeyUp(kXControlL), KeyDown(kXShiftL)));
  EXPECT_EQ(injector->modifierFlags(), InputInjector::kShift);
  // Redo needs Shift and Control. The peer already holds Shift, so only Control is pressed around
  // the key, and Shift is not released at the end because the peer still has it down.
  injector->perform(InputAction::redo);
  EXPECT_THAT(sink->take(),
              ElementsAre(KeyDown(kXControlL), KeyDown(52), KeyUp(52), KeyUp(kXControlL)));
}

TEST_F(NamedActionsTest, AMissingKeyOrDesktopPostsNothing) {
  // First the desktop stays but knows no keys, so volumeUp finds no code to tap. Then the desktop
  // goes too, which leaves showDesktop nobody to ask and undo nowhere to look up its keys.
  desktop->keys.clear();
  injector->perform(InputAction::volumeUp);
  EXPECT_THAT(sink->events(), IsEmpty());
  injector->setDesktopControl(nullptr);
  injector->perform(InputAction::showDesktop);
  injector->perform(InputAction::undo);
  EXPECT_THAT(sink->events(), IsEmpty());
}

// A display server that cannot switch its display off is not asked to: the action is refused with
// one line before any request, and the key actions after it post as ever.
TEST_F(NamedActionsTest, SleepDisplayWithoutDisplayPowerAsksNothing) {
  desktop->displayPower = false;
  const auto lines = loggedLines([&] { injector->perform(InputAction::sleepDisplay); }, "input: ");
  EXPECT_THAT(lines, ElementsAre("input: sleepDisplay is not available on this display server"));
  EXPECT_THAT(desktop->requests, IsEmpty());
  injector->perform(InputAction::closeWindow);
  EXPECT_THAT(sink->take(), ElementsAreArray(tap(25, {kXControlL})));
}

TEST(InputActionTest, OnlyTheFourShortcutActionsReadAShortcutSetting) {
  const std::pair<InputAction, std::optional<SystemShortcut::Id>> cases[] = {
      {InputAction::missionControl, SystemShortcut::missionControl},
      {InputAction::appExpose, SystemShortcut::appWindows},
      {InputAction::spaceLeft, SystemShortcut::spaceLeft},
      {InputAction::spaceRight, SystemShortcut::spaceRight},
      {InputAction::showDesktop, std::nullopt},
      {InputAction::undo, std::nullopt},
  };
  for (const auto& [action, id] : cases) {
    auto shortcut = systemShortcutOf(action);
    EXPECT_EQ(shortcut ? std::optional(shortcut->id()) : std::nullopt, id)
        << inputActionName(action);
  }
}

TEST(NeighbourDesktopTest, NoWrapping) {
  // The arguments are index, count and step. From 0 of 4 a step of 1 gives 1; from 3 it would give
  // 4, past the last index 3, so there is no neighbour. With a count of 0 there is none either.
  EXPECT_EQ(neighbourDesktop(0, 4, 1), 1u);
  EXPECT_EQ(neighbourDesktop(3, 4, -1), 2u);
  EXPECT_FALSE(neighbourDesktop(0, 4, -1));
  EXPECT_FALSE(neighbourDesktop(3, 4, 1));
  EXPECT_FALSE(neighbourDesktop(0, 0, 1));
}

}  // namespace
}  // namespace tessaranth::test
