#include "viewer/viewer_keys.h"

#include <gtest/gtest.h>

#include "platform/key_code_table.h"

namespace tessaranth {
namespace {

using Key = ViewerKeys::Key;

TEST(ViewerKeysTest, EveryKeyOfTheHostsTableComesBackToItsMacCode) {
  int rows = 0;
  for (std::uint16_t mac = 0; mac < 128; ++mac) {
    const auto x = xKeycodeForMacKey(mac);
    if (!x || KeyForward::isModifier(mac)) continue;
    ++rows;
    EXPECT_EQ(macKeyForXKeycode(*x), mac) << "Mac key " << mac;
  }
  EXPECT_GT(rows, 100);
}

TEST(ViewerKeysTest, ModifiersKeepTheirSideAndKind) {
  // X keycodes of the PC modifier keys (evdev + 8) and the Mac keys at their place.
  const struct {
    const char* name;
    XKeycode x;
    std::uint16_t mac;
  } cases[] = {
      {"left Super", 133, 55}, {"right Super", 134, 54}, {"left Alt", 64, 58},
      {"right Alt", 108, 61},  {"left Control", 37, 59}, {"right Control", 105, 62},
      {"left Shift", 50, 56},  {"right Shift", 62, 60},  {"Caps Lock", 66, 57},
  };
  for (const auto& c : cases) EXPECT_EQ(macKeyForXKeycode(c.x), c.mac) << c.name;
}

TEST(ViewerKeysTest, KeysWithoutAMacKeyAreNothing) {
  // Not code 0, which would type an "A" on the host.
  for (XKeycode x : {XKeycode{0}, XKeycode{8}, XKeycode{124}, XKeycode{255}}) {
    EXPECT_EQ(macKeyForXKeycode(x), std::nullopt) << int(x);
    ViewerKeys keys;
    EXPECT_EQ(keys.read(true, x, false, 0), std::nullopt) << int(x);
  }
}

TEST(ViewerKeysTest, HeldModifiersGiveTheirClassAndSideBits) {
  ViewerKeys keys;
  const struct {
    const char* name;
    bool press;
    int x;
    Key expected;
  } steps[] = {
      {"left Shift", true, 50, {56, KeyState::down, 0x20002, true}},
      {"right Control", true, 105, {62, KeyState::down, 0x62002, true}},
      {"right Shift", true, 62, {60, KeyState::down, 0x62006, true}},
      {"a letter", true, 38, {0, KeyState::down, 0x62006, false}},
      {"left Shift up: the right one holds the class",
       false,
       50,
       {56, KeyState::up, 0x62004, true}},
      {"right Super", true, 134, {54, KeyState::down, 0x162014, true}},
      {"right Alt", true, 108, {61, KeyState::down, 0x1E2054, true}},
      {"everything up", false, 62, {60, KeyState::up, 0x1C2050, true}},
  };
  for (const auto& s : steps) EXPECT_EQ(keys.read(s.press, s.x, false, 0), s.expected) << s.name;
}

TEST(ViewerKeysTest, CapsLockReportsItsToggle) {
  ViewerKeys keys;
  constexpr std::uint32_t lock = ViewerKeys::kLockMask;
  EXPECT_EQ(keys.read(true, 66, false, 0), (Key{57, KeyState::down, 0x10000, true}));
  EXPECT_EQ(keys.read(false, 66, false, lock), std::nullopt);
  EXPECT_EQ(keys.read(true, 38, false, lock), (Key{0, KeyState::down, 0x10000, false}));
  EXPECT_EQ(keys.read(true, 66, false, lock), (Key{57, KeyState::up, 0, true}));
}

TEST(ViewerKeysTest, RepeatsOfAKeyAreRepeatsAndTheirReleasesNothing) {
  ViewerKeys keys;
  EXPECT_EQ(keys.read(true, 38, false, 0), (Key{0, KeyState::down, 0, false}));
  EXPECT_EQ(keys.read(false, 38, true, 0), std::nullopt);
  EXPECT_EQ(keys.read(true, 38, true, 0), (Key{0, KeyState::repeat, 0, false}));
  EXPECT_EQ(keys.read(false, 38, false, 0), (Key{0, KeyState::up, 0, false}));
}

TEST(ViewerKeysTest, AKeyCarriesTheModifiersOfTheXStateAsAMacKeyDoes) {
  // Shift, Control, Alt and Super down in X's state, none of them pressed in this view: the key
  // carries their class bits (no side bits: which key is held is not known here). A modifier's
  // own event keeps the flags of the modifiers held here.
  ViewerKeys keys;
  EXPECT_EQ(keys.read(true, 38, false, 0x1), (Key{0, KeyState::down, 0x20000, false}));
  EXPECT_EQ(keys.read(false, 38, false, 0x4 | 0x8), (Key{0, KeyState::up, 0xC0000, false}));
  EXPECT_EQ(keys.read(true, 38, false, 0x40 | ViewerKeys::kLockMask),
            (Key{0, KeyState::down, 0x110000, false}));
  // Num Lock (Mod2) means nothing here.
  EXPECT_EQ(keys.read(true, 38, false, 0x10), (Key{0, KeyState::down, 0, false}));
  EXPECT_EQ(keys.read(true, 50, false, 0x4), (Key{56, KeyState::down, 0x20002, true}));
  // Held here and in X's state alike: the flags once.
  EXPECT_EQ(keys.read(true, 38, false, 0x1), (Key{0, KeyState::down, 0x20002, false}));
}

TEST(ViewerKeysTest, ClearForgetsTheHeldModifiers) {
  ViewerKeys keys;
  keys.read(true, 37, false, 0);
  EXPECT_EQ(keys.flags(0), 0x40001u);
  keys.clear();
  EXPECT_EQ(keys.flags(ViewerKeys::kLockMask), ViewerKeys::kCapsLock);
}

}  // namespace
}  // namespace tessaranth
