#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// What the snapshot command draws, read from the process's arguments (the program path
// included): every state into a folder ("--all"), or one state at one size into one file.
// Options are looked for anywhere among the arguments, as exact, case-sensitive matches; only the
// first "--state" and the first "--size" count. Pure; any thread.
struct SnapshotOptions {
  // A width and a height in points; a height of 0 (or below, or NaN) means as tall as the view.
  struct Size {
    double width = 600;
    double height = 0;
  };

  // The main window's states, in the order the all-states mode draws them.
  static constexpr std::array<std::string_view, 11> kStates{
      "setup",   "pair",   "notlinked",   "linked", "asking", "sharing",
      "stopped", "denied", "unsupported", "viewer", "updates"};
  // The views drawn once at their own size.
  static constexpr std::array<std::string_view, 1> kFixedStates{"connect"};
  // The main window's widths in the all-states mode, in order.
  static constexpr std::array<int, 3> kWidths{560, 760, 1040};
  // The main window's opening size, for "linked-viewport.png".
  static constexpr Size kViewport{600, 780};
  // The phone frame pictures, in the order they are drawn.
  static constexpr std::array<std::string_view, 9> kPhoneFrames{
      "phone-open",   "phone-landscape",         "phone-halfopen",
      "phone-cover",  "phone-old-app",           "phone-unfolding",
      "phone-locked", "phone-locked-remembered", "phone-locked-wrong"};

  bool all = false;
  std::string state = "pair";
  Size size;

  // "--all"; else "--state" <name> ("pair" when nothing follows), overridden by "--linked", both
  // by "--setup"; "--size" <w>x<h> split at lower-case "x" only, empty pieces dropped, pieces
  // read as decimal numbers in the "C" locale and dropped when they do not read: exactly two
  // numbers give the size, anything else leaves 600 × 0.
  static SnapshotOptions parse(const std::vector<std::string>& arguments);
  // The pieces of a "--size" value that read as numbers.
  static std::vector<double> sizeNumbers(std::string_view value);

  // The 45 file names of the all-states mode, in the order they are written.
  static std::vector<std::string> allFileNames();
  // "setup-560.png".
  static std::string fileName(std::string_view state, int width);
};

}  // namespace tessaranth
