#include "platform/key_code_table.h"

#include <array>
#include <utility>

namespace tessaranth {
namespace {

// Pairs of (Mac virtual key code, Linux evdev code).
constexpr std::pair<std::uint16_t, std::uint16_t> kMacToEvdev[] = {
    // Letters.
    {0, 30},   // A
    {11, 48},  // B
    {8, 46},   // C
    {2, 32},   // D
    {14, 18},  // E
    {3, 33},   // F
    {5, 34},   // G
    {4, 35},   // H
    {34, 23},  // I
    {38, 36},  // J
    {40, 37},  // K
    {37, 38},  // L
    {46, 50},  // M
    {45, 49},  // N
    {31, 24},  // O
    {35, 25},  // P
    {12, 16},  // Q
    {15, 19},  // R
    {1, 31},   // S
    {17, 20},  // T
    {32, 22},  // U
    {9, 47},   // V
    {13, 17},  // W
    {7, 45},   // X
    {16, 21},  // Y
    {6, 44},   // Z
    // Digit row.
    {18, 2},   // 1
    {19, 3},   // 2
    {20, 4},   // 3
    {21, 5},   // 4
    {23, 6},   // 5
    {22, 7},   // 6
    {26, 8},   // 7
    {28, 9},   // 8
    {25, 10},  // 9
    {29, 11},  // 0
    {27, 12},  // minus
    {24, 13},  // equal
    // Punctuation.
    {33, 26},   // left bracket
    {30, 27},   // right bracket
    {42, 43},   // backslash
    {41, 39},   // semicolon
    {39, 40},   // apostrophe
    {43, 51},   // comma
    {47, 52},   // full stop
    {44, 53},   // slash
    {50, 41},   // grave accent
    {10, 86},   // ISO section: the extra ISO key (HID "non-US backslash")
    {93, 124},  // JIS yen
    {94, 89},   // JIS underscore (ro)
    // Editing and navigation.
    {36, 28},    // Return
    {48, 15},    // Tab
    {49, 57},    // Space
    {51, 14},    // Delete (backspace)
    {53, 1},     // Escape
    {117, 111},  // forward Delete
    {114, 110},  // Help, where PC keyboards have Insert
    {115, 102},  // Home
    {119, 107},  // End
    {116, 104},  // Page Up
    {121, 109},  // Page Down
    {123, 105},  // left
    {124, 106},  // right
    {125, 108},  // down
    {126, 103},  // up
    {110, 127},  // context menu
    // Modifiers. Command is posted as Control (see the header).
    {55, 29},   // Command -> left Control
    {54, 97},   // right Command -> right Control
    {59, 29},   // Control
    {62, 97},   // right Control
    {56, 42},   // Shift
    {60, 54},   // right Shift
    {58, 56},   // Option -> left Alt
    {61, 100},  // right Option -> right Alt
    {57, 58},   // Caps Lock
    // Function keys.
    {122, 59},   // F1
    {120, 60},   // F2
    {99, 61},    // F3
    {118, 62},   // F4
    {96, 63},    // F5
    {97, 64},    // F6
    {98, 65},    // F7
    {100, 66},   // F8
    {101, 67},   // F9
    {109, 68},   // F10
    {103, 87},   // F11
    {111, 88},   // F12
    {105, 183},  // F13
    {107, 184},  // F14
    {113, 185},  // F15
    {106, 186},  // F16
    {64, 187},   // F17
    {79, 188},   // F18
    {80, 189},   // F19
    {90, 190},   // F20
    // Keypad. Clear sits where PC keypads have Num Lock.
    {82, 82},   // 0
    {83, 79},   // 1
    {84, 80},   // 2
    {85, 81},   // 3
    {86, 75},   // 4
    {87, 76},   // 5
    {88, 77},   // 6
    {89, 71},   // 7
    {91, 72},   // 8
    {92, 73},   // 9
    {65, 83},   // decimal point
    {67, 55},   // multiply
    {69, 78},   // plus
    {78, 74},   // minus
    {75, 98},   // divide
    {76, 96},   // Enter
    {81, 117},  // equals
    {71, 69},   // Clear
    {95, 121},  // JIS keypad comma
    // Media and input-method keys.
    {72, 115},   // volume up
    {73, 114},   // volume down
    {74, 113},   // mute
    {102, 123},  // JIS Eisu (HID "LANG2")
    {104, 122},  // JIS Kana (HID "LANG1")
};

constexpr std::array<std::uint8_t, 128> buildTable() {
  std::array<std::uint8_t, 128> table{};
  for (const auto& [mac, evdev] : kMacToEvdev) table[mac] = static_cast<std::uint8_t>(evdev + 8);
  return table;
}

constexpr auto kTable = buildTable();

// The viewer's modifier rows (Mac code, evdev code): by side and kind, unlike the host's rows,
// which post Command as Control.
constexpr std::pair<std::uint16_t, std::uint16_t> kViewerModifiers[] = {
    {55, 125},  // left Super -> Command
    {54, 126},  // right Super -> right Command
    {58, 56},   // left Alt -> Option
    {61, 100},  // right Alt (AltGr) -> right Option
    {59, 29},   // left Control
    {62, 97},   // right Control
    {56, 42},   // left Shift
    {60, 54},   // right Shift
    {57, 58},   // Caps Lock
};

constexpr bool isViewerModifier(std::uint16_t mac) {
  for (const auto& [code, evdev] : kViewerModifiers) {
    if (code == mac) return true;
  }
  return false;
}

// Indexed by X keycode; 0xFFFF where no Mac key sits.
constexpr std::array<std::uint16_t, 256> buildInverse() {
  std::array<std::uint16_t, 256> table{};
  for (auto& code : table) code = 0xFFFF;
  for (const auto& [mac, evdev] : kMacToEvdev) {
    if (!isViewerModifier(mac)) table[evdev + 8] = mac;
  }
  for (const auto& [mac, evdev] : kViewerModifiers) table[evdev + 8] = mac;
  return table;
}

constexpr auto kInverse = buildInverse();

}  // namespace

std::optional<XKeycode> xKeycodeForMacKey(std::uint16_t macKeyCode) {
  if (macKeyCode >= kTable.size() || kTable[macKeyCode] == 0) return std::nullopt;
  return kTable[macKeyCode];
}

std::optional<std::uint16_t> macKeyForXKeycode(XKeycode keycode) {
  const std::uint16_t mac = kInverse[keycode];
  if (mac == 0xFFFF) return std::nullopt;
  return mac;
}

}  // namespace tessaranth
