/*
 * Turns plain facts about a window and its screen into the numbers the host is told. from() fills
 * a viewport using density() and frameRate(), both of which replace missing or unusable readings
 * with fixed defaults. settingsChange() compares two results to tell whether more than size or
 * density differs. No state is kept between calls.
 */
#include "viewerwindow/viewer_viewport.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wire/decimal.h"

namespace tessaranth {

namespace {

// Truncation toward zero into an int; what cannot be one counts as 0.
int truncated(double value) {
  // Both range checks precede the cast, because converting a NaN or an out-of-range double to int
  // is undefined.
  if (!std::isfinite(value) || value <= 0) return 0;
  if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

}  // namespace

ViewerViewport ViewerViewport::from(const Facts& facts) {
  ViewerViewport viewport;
  viewport.scale = std::isfinite(facts.scale) && facts.scale > 0 ? facts.scale : 1;
  // A width of 801 at scale 1.25 is 1001.25, reported as 1001 pixels.
  viewport.w = truncated(facts.width * viewport.scale);
  viewport.h = truncated(facts.height * viewport.scale);
  viewport.dpi = density(facts.hasScreen, facts.screenPixelWidth, facts.physicalWidthMm);
  viewport.fps =
      frameRate(facts.fpsSetting, facts.hasScreen ? facts.refreshRate : std::optional<double>());
  return viewport;
}

int ViewerViewport::density(bool hasScreen, double pixelWidth,
                            std::optional<double> physicalWidthMm) {
  if (!hasScreen || !physicalWidthMm || !std::isfinite(*physicalWidthMm) ||
      !(*physicalWidthMm > 0) || !std::isfinite(pixelWidth) || !(pixelWidth > 0))
    return kNoDensity;
  // For 2560 pixels across 600 mm: 600 ÷ 25.4 is 23.62 inches, and 2560 ÷ 23.62 rounds to 108.
  const double dpi = std::round(pixelWidth / (*physicalWidthMm / 25.4));
  if (!(dpi >= 1) || dpi > double(std::numeric_limits<int>::max())) return kNoDensity;
  return static_cast<int>(dpi);
}

int ViewerViewport::frameRate(std::optional<std::string_view> setting,
                              std::optional<double> refreshRate) {
  if (setting) {
    // Clamped as long long before narrowing, so 5000000000 becomes 120 instead of wrapping. Text
    // that does not parse falls through to the screen's rate.
    if (auto value = parseDecimal<long long>(*setting))
      return static_cast<int>(std::clamp<long long>(*value, kMinFps, kMaxFps));
  }
  double fps = kDefaultFps;
  if (refreshRate && std::isfinite(*refreshRate) && *refreshRate >= kFastScreen) fps = *refreshRate;
  return static_cast<int>(std::min<double>(fps, kMaxFps));
}

bool ViewerViewport::settingsChange(const std::optional<ViewerViewport>& before,
                                    const ViewerViewport& after) {
  if (!before) return true;
  return before->fps != after.fps || before->scale != after.scale;
}

}  // namespace tessaranth
