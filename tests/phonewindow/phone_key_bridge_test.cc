/*
 * Checks the translation of Qt key presses into phone actions, and the reverse lookup from Mac key
 * codes to Qt keys. The first test feeds hand-built key events through the bridge and compares
 * whole actions; the second sends Mac codes to Qt keys and back.
 */
#include "phonewindow/phone_key_bridge.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace tessaranth::ui {
namespace {

using Action = PhoneKeyMap::Action;
using Kind = Action::Kind;

TEST(PhoneKeyBridgeTest, ModifiersPlayTheMacOnes) {
  const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    // Ctrl rows carry control characters such as "\x16", yet a shortcut is expected, so this text
    // must not be typed when Ctrl is held.
    QString text;
    // Modifier bits add up in the second number: Shift 0x1, Alt 0x2, Ctrl 0x1000, so Ctrl+Shift
    // gives 0x1001 and Alt+Shift 0x3.
    Action expected;
  } cases[] = {
      {"ctrl v pastes", Qt::Key_V, Qt::ControlModifier, "\x16", Action::of(Kind::paste)},
      {"ctrl shift z", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "\x1a",
       Action::key(54, 0x1001)},
      {"ctrl w closes", Qt::Key_W, Qt::ControlModifier, "\x17", Action::of(Kind::close)},
      {"ctrl [ is back", Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b",
       Action::button(PhoneNav::back)},
      {"ctrl backspace", Qt::Key_Backspace, Qt::ControlModifier, "", Action::key(67, 0x1000)},
      {"ctrl q is ignored", Qt::Key_Q, Qt::ControlModifier, "\x11", Action::of(Kind::ignore)},
      {"super a is ignored", Qt::Key_A, Qt::MetaModifier, "a", Action::of(Kind::ignore)},
      {"alt shift left", Qt::Key_Left, Qt::AltModifier | Qt::ShiftModifier, "",
       Action::key(21, 0x3)},
      {"alt backspace", Qt::Key_Backspace, Qt::AltModifier, "\x7f", Action::key(67, 0x2)},
      {"F1 is ignored", Qt::Key_F1, Qt::NoModifier, "", Action::of(Kind::ignore)},
      {"return", Qt::Key_Return, Qt::NoModifier, "\r", Action::key(66, 0)},
      {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", Action::key(66, 0)},
      {"backtab", Qt::Key_Backtab, Qt::ShiftModifier, "", Action::key(61, 0x1)},
      {"forward delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", Action::key(112, 0)},
      {"arrows", Qt::Key_Up, Qt::NoModifier, "", Action::key(19, 0)},
      {"page down", Qt::Key_PageDown, Qt::NoModifier, "", Action::key(93, 0)},
      {"alt composed text", Qt::Key_A, Qt::AltModifier, QString::fromUtf8("\xC3\xA5"),
       Action::typed("\xC3\xA5")},
      {"a key without a Mac code types", Qt::Key_Eacute, Qt::NoModifier,
       QString::fromUtf8("\xC3\xA9"), Action::typed("\xC3\xA9")},
  };
  for (const auto& c : cases) {
    const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
    EXPECT_EQ(PhoneKeyBridge::action(event), c.expected) << c.name;
  }
}

TEST(PhoneKeyBridgeTest, TheReverseTableGivesBackTheKey) {
  // The way back gets nothing but the Qt key, so two codes listed here sharing one Qt key would
  // fail for one of them.
  for (std::uint16_t mac : {0, 9, 36, 48, 51, 53, 76, 117, 122, 123, 126}) {
    const auto key = PhoneKeyBridge::qtKey(mac);
    // Must stop the test when empty, since the next line dereferences the key.
    ASSERT_TRUE(key) << mac;
    EXPECT_EQ(PhoneKeyBridge::macKey(*key, {}, {}).code, mac) << mac;
  }
  EXPECT_FALSE(PhoneKeyBridge::qtKey(10));  // the ISO section key has no logical Qt key
  // The largest 16-bit value: a code outside the table has to give an empty result too.
  EXPECT_FALSE(PhoneKeyBridge::qtKey(65535));
}

}  // namespace
}  // namespace tessaranth::ui
