/*
 * Checks the table from Mac key codes to X keycodes by asking the test display what each keycode
 * means. The lists here pair Mac codes with an expected character or keysym, xKeycodeForMacKey
 * gives the keycode, and XTestClient reads it back at a given shift level. The characters
 * therefore hold only while the display uses a US layout. The last test needs no display and looks
 * for Mac keys that land on the same X key.
 */
#include "platform/key_code_table.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <map>
#include <set>
#include <string_view>

#include "support/test_display.h"
#include "support/x_test_client.h"

namespace tessaranth::test {
namespace {

// The character keys of a US Mac keyboard: (character, Mac key code, Shift).
struct MacCharacter {
  char32_t character;
  std::uint16_t code;
  bool shift;
};

// Gives 95 entries, as many as there are printable ASCII characters: 26 letters and 21 other keys,
// each plain and shifted, plus the space.
std::vector<MacCharacter> usMacCharacters() {
  std::vector<MacCharacter> keys;
  const std::u32string_view letters = U"abcdefghijklmnopqrstuvwxyz";
  // Runs parallel to the letters, so the order must not change: a is 0, b is 11, c is 8. The codes
  // follow no alphabetical rule and cannot be computed. Code 0 is a real key, so zero never means
  // "no key".
  const std::uint16_t letterCodes[] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                       45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    keys.push_back({letters[i], letterCodes[i], false});
    // The capital sits at the same distance from A as the small letter from a, and shares its key.
    keys.push_back({letters[i] - U'a' + U'A', letterCodes[i], true});
  }
  const struct {
    std::uint16_t code;
    char32_t plain;
    char32_t shifted;
  } others[] = {{29, U'0', U')'},  {18, U'1', U'!'}, {19, U'2', U'@'},  {20, U'3', U'#'},
                {21, U'4', U'$'},  {23, U'5', U'%'}, {22, U'6', U'^'},  {26, U'7', U'&'},
                {28, U'8', U'*'},  {25, U'9', U'('}, {27, U'-', U'_'},  {24, U'=', U'+'},
                {33, U'[', U'{'},  {30, U']', U'}'}, {42, U'\\', U'|'}, {41, U';', U':'},
                {39, U'\'', U'"'}, {43, U',', U'<'}, {47, U'.', U'>'},  {44, U'/', U'?'},
                {50, U'`', U'~'}};
  for (const auto& o : others) {
    keys.push_back({o.plain, o.code, false});
    keys.push_back({o.shifted, o.code, true});
  }
  // Listed once, without a shifted partner, since Shift does not change the space.
  keys.push_back({U' ', 49, false});
  return keys;
}

TEST(KeyCodeTableTest, MacCharacterKeysTypeTheSameCharactersOnAUsLayout) {
  XTestClient client(testDisplay());
  for (const auto& key : usMacCharacters()) {
    auto keycode = xKeycodeForMacKey(key.code);
    // The keycode is dereferenced next, so an unmapped key has to end the test here.
    ASSERT_TRUE(keycode) << "Mac key " << key.code;
    EXPECT_EQ(client.characterOf(*keycode, key.shift), key.character)
        << "Mac key " << key.code << (key.shift ? " with Shift" : "");
  }
}

TEST(KeyCodeTableTest, FunctionAndModifierKeysLandOnTheirXKeys) {
  // Two pairs share a keysym on purpose: Command (55, 54) acts as Control beside the real Control
  // keys (59, 62), left and right apart. Keys without an X twin take another: Help (114) gives
  // Insert and Clear (71) gives Num Lock.
  const std::pair<std::uint16_t, std::uint32_t> keys[] = {
      {36, XKB_KEY_Return},
      {48, XKB_KEY_Tab},
      {51, XKB_KEY_BackSpace},
      {53, XKB_KEY_Escape},
      {117, XKB_KEY_Delete},
      {115, XKB_KEY_Home},
      {119, XKB_KEY_End},
      {116, XKB_KEY_Prior},
      {121, XKB_KEY_Next},
      {123, XKB_KEY_Left},
      {124, XKB_KEY_Right},
      {125, XKB_KEY_Down},
      {126, XKB_KEY_Up},
      {114, XKB_KEY_Insert},
      {122, XKB_KEY_F1},
      {120, XKB_KEY_F2},
      {99, XKB_KEY_F3},
      {118, XKB_KEY_F4},
      {96, XKB_KEY_F5},
      {97, XKB_KEY_F6},
      {98, XKB_KEY_F7},
      {100, XKB_KEY_F8},
      {101, XKB_KEY_F9},
      {109, XKB_KEY_F10},
      {103, XKB_KEY_F11},
      {111, XKB_KEY_F12},
      {56, XKB_KEY_Shift_L},
      {60, XKB_KEY_Shift_R},
      {55, XKB_KEY_Control_L},
      {59, XKB_KEY_Control_L},
      {54, XKB_KEY_Control_R},
      {62, XKB_KEY_Control_R},
      {58, XKB_KEY_Alt_L},
      {57, XKB_KEY_Caps_Lock},
      {76, XKB_KEY_KP_Enter},
      {67, XKB_KEY_KP_Multiply},
      {69, XKB_KEY_KP_Add},
      {78, XKB_KEY_KP_Subtract},
      {75, XKB_KEY_KP_Divide},
      {71, XKB_KEY_Num_Lock},
      {74, XKB_KEY_XF86AudioMute},
      {72, XKB_KEY_XF86AudioRaiseVolume},
  };
  XTestClient client(testDisplay());
  for (auto [code, keysym] : keys) {
    auto keycode = xKeycodeForMacKey(code);
    ASSERT_TRUE(keycode) << "Mac key " << code;
    // Level 0 is the key without any modifier.
    EXPECT_EQ(client.keysymOf(*keycode, 0), keysym) << "Mac key " << code;
  }
  // The keypad digits, read with Num Lock's level.
  const std::uint16_t keypadDigits[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
  for (int digit = 0; digit < 10; ++digit) {
    // The keysyms KP_0 to KP_9 are consecutive, so adding the digit gives the expected one.
    EXPECT_EQ(client.keysymOf(*xKeycodeForMacKey(keypadDigits[digit]), 1),
              static_cast<std::uint32_t>(XKB_KEY_KP_0 + digit));
  }
}

// X cannot tell apart two Mac keys that share a keycode, so sharing is allowed only where both are
// meant to act alike. The table is turned round here: each X key collects the Mac codes that lead
// to it.
TEST(KeyCodeTableTest, OnlyCommandAndControlShareAnXKey) {
  std::map<XKeycode, std::set<std::uint16_t>> byX;
  // The highest code in the lists above is 126, so this also covers numbers far beyond them, which
  // must not land on a key already taken.
  for (std::uint16_t code = 0; code < 512; ++code) {
    if (auto x = xKeycodeForMacKey(code)) byX[*x].insert(code);
  }
  for (const auto& [x, codes] : byX) {
    if (codes.size() == 1) continue;
    // The sets are compared whole, so a third Mac key on a Control key fails as well.
    EXPECT_TRUE(codes == std::set<std::uint16_t>({55, 59}) ||
                codes == std::set<std::uint16_t>({54, 62}))
        << "X key " << int(x) << " has " << ::testing::PrintToString(codes);
  }
  EXPECT_FALSE(xKeycodeForMacKey(63)) << "Fn has no X key";
}

}  // namespace
}  // namespace tessaranth::test
