#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/display_mode.h"
#include "stream/geometry.h"
#include "wire/json.h"

namespace tessaranth {

// The viewer window's geometry as pure arithmetic over screen areas and content rectangles in
// logical pixels, y downward (Qt's coordinates): the first content rectangle, the remembered
// frame, and the aspect lock that follows the remote picture. The window controller applies the
// results; nothing here touches a window.
struct ViewerFrames {
  // What stands in for the primary screen's available area when there is no screen.
  static constexpr Rect kNoScreen{0, 0, 1440, 900};
  static constexpr double kMinWidth = 480;
  static constexpr double kMinHeight = 320;
  static constexpr double kHomeWidth = 640;
  static constexpr double kWidthShare = 0.72;
  static constexpr double kHeightShare = 0.8;
  static constexpr double kAspect = 1.6;

  // The first content rectangle, centred on the available area (nothing: kNoScreen); 640 wide
  // under TESSARANTH_HOME, else 0.72 of the area's width, 1.6 : 1 unless that is taller than 0.8
  // of the area, which then sets the height.
  static Rect initial(const std::optional<Rect>& available, bool home);

  // The user default that remembers a host's window ("viewer-" + host id).
  static std::string memoryKey(std::string_view hostId);
  // The stored form of a content rectangle: [x, y, width, height].
  static JsonValue memoryValue(const Rect& content);
  // The remembered rectangle when the stored value is one (four finite numbers, at least the
  // minimum size) whose centre lies on one of `screens` (their full geometries); a frame from a
  // screen that is gone is ignored.
  static std::optional<Rect> remembered(const std::optional<JsonValue>& stored,
                                        const std::vector<Rect>& screens);

  // One run of the aspect lock, from what the window is now.
  struct AspectInput {
    double videoWidth = 0;
    double videoHeight = 0;
    DisplayMode mode = DisplayMode::mirror;
    bool locked = false;
    bool fullScreen = false;
    Rect content;  // the window's content rectangle
    // The window frame's height beyond the content (title bar and borders).
    double decoration = 0;
    // The available area of the window's screen; nothing without a screen.
    std::optional<Rect> available;
    // The ratio the lock holds now, if any.
    std::optional<Size> held;
  };
  // A new picture whose ratio differs from the held one by less than this keeps the held one:
  // the host rounds the picture to even pixels for the window's size, and a lock that followed
  // each rounding would resize the window, which resizes the picture again.
  static constexpr double kRatioTolerance = 0.01;
  struct AspectStep {
    // The content aspect ratio to hold (width, height); nothing leaves the ratio as it is.
    std::optional<Size> ratio;
    // Removes the ratio: the window resizes freely.
    bool clear = false;
    bool locked = false;
    // The content rectangle to move to, when the window is fitted once.
    std::optional<Rect> content;
  };
  static AspectStep aspect(const AspectInput& input);

  // Qt's largest widget side.
  static constexpr double kMaxSide = 16777215;
  // The client size (the bar row of `bar` included) that a size asked for gives: without a
  // ratio, that size; under a ratio (the lock), the width asked for and the height whose picture
  // below the bar has the ratio, truncated as the window manager truncates it, so it keeps the
  // size as set. Never below the minimum size (a locked window grows in its ratio to reach it)
  // nor beyond `largest` (what the screen can show; each side at most Qt's largest): a window
  // larger than its screen is one the X server cuts and the GUI thread paints without end. A
  // locked window too large shrinks in its ratio; the largest size wins over the minimum.
  static Size contentSize(Size wanted, const std::optional<Size>& ratio, double bar,
                          Size largest = Size{kMaxSide, kMaxSide});
};

}  // namespace tessaranth
