/*
 * Translates Qt key events into Mac key codes, characters and modifier flags, and turns Mac codes
 * and flags back into Qt ones. One table serves both directions and is scanned from the start on
 * each lookup, so a key added there works both ways. An incoming event passes through macKey,
 * which fills a MacKey from the table, the modifiers and the typed text; action then hands its
 * fields to PhoneKeyMap::map. Nothing is kept between calls, so they may come in any order.
 */
#include "phonewindow/phone_key_bridge.h"

#include <utility>

namespace tessaranth::ui {

namespace {

// Mac virtual key codes of the keys whose Qt key names them without a layout's help.
constexpr std::pair<int, std::uint16_t> kKeys[] = {
    {Qt::Key_A, 0},        {Qt::Key_S, 1},          {Qt::Key_D, 2},
    {Qt::Key_F, 3},        {Qt::Key_H, 4},          {Qt::Key_G, 5},
    {Qt::Key_Z, 6},        {Qt::Key_X, 7},          {Qt::Key_C, 8},
    {Qt::Key_V, 9},        {Qt::Key_B, 11},         {Qt::Key_Q, 12},
    {Qt::Key_W, 13},       {Qt::Key_E, 14},         {Qt::Key_R, 15},
    {Qt::Key_Y, 16},       {Qt::Key_T, 17},         {Qt::Key_1, 18},
    {Qt::Key_2, 19},       {Qt::Key_3, 20},         {Qt::Key_4, 21},
    {Qt::Key_6, 22},       {Qt::Key_5, 23},         {Qt::Key_Equal, 24},
    {Qt::Key_9, 25},       {Qt::Key_7, 26},         {Qt::Key_Minus, 27},
    {Qt::Key_8, 28},       {Qt::Key_0, 29},         {Qt::Key_BracketRight, 30},
    {Qt::Key_O, 31},       {Qt::Key_U, 32},         {Qt::Key_BracketLeft, 33},
    {Qt::Key_I, 34},       {Qt::Key_P, 35},         {Qt::Key_Return, 36},
    {Qt::Key_L, 37},       {Qt::Key_J, 38},         {Qt::Key_Apostrophe, 39},
    {Qt::Key_K, 40},       {Qt::Key_Semicolon, 41}, {Qt::Key_Backslash, 42},
    {Qt::Key_Comma, 43},   {Qt::Key_Slash, 44},     {Qt::Key_N, 45},
    {Qt::Key_M, 46},       {Qt::Key_Period, 47},    {Qt::Key_Tab, 48},
    {Qt::Key_Space, 49},   {Qt::Key_QuoteLeft, 50}, {Qt::Key_Backspace, 51},
    {Qt::Key_Escape, 53},  {Qt::Key_Enter, 76},     {Qt::Key_F5, 96},
    {Qt::Key_F6, 97},      {Qt::Key_F7, 98},        {Qt::Key_F3, 99},
    {Qt::Key_F8, 100},     {Qt::Key_F9, 101},       {Qt::Key_F11, 103},
    {Qt::Key_F10, 109},    {Qt::Key_F12, 111},      {Qt::Key_Home, 115},
    {Qt::Key_PageUp, 116}, {Qt::Key_Delete, 117},   {Qt::Key_F4, 118},
    {Qt::Key_End, 119},    {Qt::Key_F2, 120},       {Qt::Key_PageDown, 121},
    {Qt::Key_F1, 122},     {Qt::Key_Left, 123},     {Qt::Key_Right, 124},
    {Qt::Key_Down, 125},   {Qt::Key_Up, 126},
};

std::uint16_t macCodeOf(int qtKey) {
  // Shift+Tab arrives as its own key.
  if (qtKey == Qt::Key_Backtab) return 48;
  // Each Qt key and each Mac code stands once in the table; a second entry for either would be
  // hidden behind the first in one direction.
  for (const auto& [qt, mac] : kKeys) {
    if (qt == qtKey) return mac;
  }
  // Not a failure: a key such as Qt::Key_Exclam has no entry, yet macKey can still carry its
  // character.
  return 0xFFFF;
}

// The key's own character ignoring modifiers, for Command shortcuts: Qt's text for Ctrl+V is a
// control character.
std::optional<std::string> plainCharacter(int qtKey) {
  // Qt's letter keys have the upper-case ASCII values, so Qt::Key_V (0x56) is 21 past Key_A and
  // gives "v", with Shift held or not.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
    return std::string(1, static_cast<char>('a' + (qtKey - Qt::Key_A)));
  }
  // Digits and punctuation equal their ASCII codes, so Qt::Key_1 (0x31) gives "1". Keys such as
  // Return or the arrows lie far above this range and give nothing.
  if (qtKey >= Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde) {
    return std::string(1, static_cast<char>(qtKey));
  }
  return std::nullopt;
}

}  // namespace

PhoneKeyBridge::MacKey PhoneKeyBridge::macKey(int qtKey, Qt::KeyboardModifiers modifiers,
                                              const QString& text) {
  MacKey key;
  key.code = macCodeOf(qtKey);
  key.command = modifiers.testFlag(Qt::ControlModifier);
  // Backtab shares Tab's code 48, so Shift is what tells the two apart.
  key.shift = modifiers.testFlag(Qt::ShiftModifier) || qtKey == Qt::Key_Backtab;
  key.option = modifiers.testFlag(Qt::AltModifier);
  key.control = modifiers.testFlag(Qt::MetaModifier);
  // With Command held the event's text is ignored even when the key has no plain character;
  // characters then stays empty.
  if (key.command) {
    key.characters = plainCharacter(qtKey);
  } else if (!text.isEmpty()) {
    key.characters = text.toStdString();
  }
  return key;
}

PhoneKeyMap::Action PhoneKeyBridge::action(const QKeyEvent& event) {
  const MacKey key = macKey(event);
  return PhoneKeyMap::map(key.code, key.characters, key.command, key.shift, key.option,
                          key.control);
}

// Code 48 comes back as Qt::Key_Tab, never Backtab; Shift has to travel in the modifiers.
std::optional<Qt::Key> PhoneKeyBridge::qtKey(std::uint16_t macCode) {
  for (const auto& [qt, mac] : kKeys) {
    if (mac == macCode) return static_cast<Qt::Key>(qt);
  }
  return std::nullopt;
}

// Mirrors the flag pairs in macKey; change both together, or a synthesised shortcut would read
// back as another one.
Qt::KeyboardModifiers PhoneKeyBridge::qtModifiers(bool command, bool shift, bool option,
                                                  bool control) {
  Qt::KeyboardModifiers modifiers;
  if (command) modifiers |= Qt::ControlModifier;
  if (shift) modifiers |= Qt::ShiftModifier;
  if (option) modifiers |= Qt::AltModifier;
  if (control) modifiers |= Qt::MetaModifier;
  return modifiers;
}

}  // namespace tessaranth::ui
