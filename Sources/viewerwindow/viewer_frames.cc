#include "viewerwindow/viewer_frames.h"

#include <algorithm>
#include <cmath>

namespace tessaranth {

Rect ViewerFrames::initial(const std::optional<Rect>& available, bool home) {
  const Rect area = available.value_or(kNoScreen).standardized();
  double width = home ? kHomeWidth : kWidthShare * area.w();
  double height = width / kAspect;
  if (height > kHeightShare * area.h()) {
    height = kHeightShare * area.h();
    width = kAspect * height;
  }
  return {area.midX() - width / 2, area.midY() - height / 2, width, height};
}

std::string ViewerFrames::memoryKey(std::string_view hostId) {
  return "viewer-" + std::string(hostId);
}

JsonValue ViewerFrames::memoryValue(const Rect& content) {
  const Rect r = content.standardized();
  return JsonValue::array({r.x, r.y, r.width, r.height});
}

std::optional<Rect> ViewerFrames::remembered(const std::optional<JsonValue>& stored,
                                             const std::vector<Rect>& screens) {
  if (!stored || !stored->is_array() || stored->size() != 4) return std::nullopt;
  double values[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = finiteNumber((*stored)[i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  const Rect frame{values[0], values[1], values[2], values[3]};
  if (!(frame.width >= kMinWidth && frame.height >= kMinHeight)) return std::nullopt;
  for (const Rect& screen : screens) {
    const Rect s = screen.standardized();
    if (frame.midX() >= s.minX() && frame.midX() < s.maxX() && frame.midY() >= s.minY() &&
        frame.midY() < s.maxY())
      return frame;
  }
  return std::nullopt;
}

ViewerFrames::AspectStep ViewerFrames::aspect(const AspectInput& input) {
  AspectStep step;
  const double w = input.videoWidth;
  const double h = input.videoHeight;
  if (input.mode == DisplayMode::fit || !(w > 0) || !(h > 0)) {
    step.clear = input.locked;
    step.locked = false;
    return step;
  }
  step.ratio = Size{w, h};
  step.locked = true;
  if (input.locked && input.held && input.held->width > 0 && input.held->height > 0) {
    const double change = (w / h) / (input.held->width / input.held->height);
    if (std::abs(change - 1) < kRatioTolerance) step.ratio = input.held;
  }
  // The frame is fitted once, on the first lock, and never in full screen.
  if (input.locked || input.fullScreen) return step;

  const Rect content = input.content.standardized();
  Rect fitted{content.x, content.y, content.w(), h * content.w() / w};
  if (input.available) {
    const Rect area = input.available->standardized();
    const double frameHeight = fitted.height + std::max(input.decoration, 0.0);
    if (frameHeight > area.h()) {
      // Too tall for the screen: smaller in both directions, standing on the area's bottom.
      const double k = area.h() / frameHeight;
      fitted.width *= k;
      fitted.height *= k;
      fitted.y = area.maxY() - fitted.height;
    }
  }
  step.content = fitted;
  return step;
}

Size ViewerFrames::contentSize(Size wanted, const std::optional<Size>& ratio, double bar,
                               Size largest) {
  // Whole pixels, at least one; a limit that is no number leaves Qt's largest side.
  const auto limit = [](double value) {
    return value >= 1 ? std::min(std::floor(value), kMaxSide) : value < 1 ? 1.0 : kMaxSide;
  };
  const double maxWidth = limit(largest.width);
  const double maxHeight = limit(largest.height);
  // Up to the least, then down to the largest: the screen wins over the minimum.
  const auto side = [](double value, double low, double high) {
    return std::min(std::max(value, low), high);
  };
  double width = side(wanted.width, kMinWidth, maxWidth);
  if (!ratio || !(ratio->width > 0) || !(ratio->height > 0)) {
    return {width, side(wanted.height, kMinHeight, maxHeight)};
  }
  // Multiplied before divided, so whole sides give exact results.
  const auto pictureFor = [&](double w) { return std::floor(w * ratio->height / ratio->width); };
  const double lowest = std::max(kMinHeight - bar, 1.0);
  double picture = pictureFor(width);
  if (picture < lowest) {
    // Too short: as wide as the least picture height needs.
    width = side(std::ceil(lowest * ratio->width / ratio->height), kMinWidth, maxWidth);
    picture = pictureFor(width);
  }
  if (picture + bar > maxHeight) {
    // Too tall: as wide as the tallest picture allows.
    width = side(std::floor((maxHeight - bar) * ratio->width / ratio->height), kMinWidth, maxWidth);
    picture = std::min(pictureFor(width), maxHeight - bar);
  }
  return {width, picture + bar};
}

}  // namespace tessaranth
