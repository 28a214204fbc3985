#pragma once

#include <optional>
#include <string_view>

namespace tessaranth {

// What the viewer window reports to the host as its viewport: the picture area's pixel size, the
// screen's density, the backing scale and the frame rate, computed from plain facts about the
// window and its screen. Pure value.
struct ViewerViewport {
  int w = 0;
  int h = 0;
  int dpi = 0;
  double scale = 1;
  int fps = 0;

  static constexpr int kNoDensity = 220;
  static constexpr int kDefaultFps = 60;
  static constexpr int kMinFps = 15;
  static constexpr int kMaxFps = 120;
  // A screen's own rate counts from this up; below it the host gets 60.
  static constexpr double kFastScreen = 61;

  struct Facts {
    double scale = 1;   // the window's device pixel ratio
    double width = 0;   // the content area in logical pixels
    double height = 0;  // the content area in logical pixels
    bool hasScreen = false;
    double screenPixelWidth = 0;                 // the screen's width in device pixels
    std::optional<double> physicalWidthMm;       // the screen's physical width, when known
    std::optional<double> refreshRate;           // the screen's refresh rate in Hz
    std::optional<std::string_view> fpsSetting;  // TESSARANTH_VIEWER_FPS, when set
  };

  static ViewerViewport from(const Facts& facts);
  // Pixels per inch: pixel width ÷ (millimetres ÷ 25.4), halves away from zero; 220 without a
  // screen, a positive width in millimetres or a positive pixel width.
  static int density(bool hasScreen, double pixelWidth, std::optional<double> physicalWidthMm);
  // The setting when it is a decimal integer (clamped to 15…120); else the screen's rate when it
  // is 61 or more (at most 120); else 60.
  static int frameRate(std::optional<std::string_view> setting, std::optional<double> refreshRate);
  // Whether going from `before` to `after` changes the settings the host keeps (frame rate or
  // scale); size and density alone do not. Nothing before counts as a change.
  static bool settingsChange(const std::optional<ViewerViewport>& before,
                             const ViewerViewport& after);

  bool operator==(const ViewerViewport&) const = default;
};

}  // namespace tessaranth
