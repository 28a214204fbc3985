/*
 * Turns the peer's settings, viewport and view into the rectangle to capture and the size to
 * encode. streamPlan() fixes a pixel budget from decoder, codec, preset and relay, then a scale
 * from the preset, and lets sized() combine both into real dimensions. A peer that is no region
 * client gets the whole display at that size. For the others RegionPlanner may raise the scale,
 * remembered between plans in the caller's `bigScale`, and then places the source rectangle.
 */
#include "stream/capture_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "wire/log.h"
#include "wire/number.h"

namespace tessaranth {
namespace {

constexpr double kH264Pixels = 9'437'184;   // 4096 x 2304
constexpr double kHevcPixels = 35'389'440;  // 8192 x 4320
constexpr double kUltraPixels = 8'847'360;  // 4096 x 2160
constexpr double kRelayPixels = 3'500'000;
constexpr double kDefaultPeerWidth = 2184;
constexpr double kDefaultPeerHeight = 1968;
constexpr double kUltraLongSide = 4096;
constexpr double kHighLongSide = 2560;
constexpr double kAutoOversampling = 1.25;
constexpr double kZoomHeadroom = 1.1;
constexpr double kSmallestLongSide = 960;

// Whole-picture peers magnify what they receive, so a deeper zoom level needs more pixels than the
// viewport shows.
double zoomFactor(int zoom) {
  if (zoom <= 1) return 1.25;
  if (zoom == 2) return 2.2;
  return 4.0;
}

// Clearing the lowest bit rounds down to even: 1403.1 becomes 1403, then 1402. Anything from 0 up
// to just under 2 becomes 0.
int evenFloor(double v) { return saturating<int>(std::floor(v)) & ~1; }

}  // namespace

PictureSize sized(Size native, double scale, double cap, double adaptiveScale) {
  const double nw = native.width, nh = native.height;
  // The cap counts pixels while the scale applies to each side, hence the square root. 3840x2160
  // under a cap of 3,500,000 gives about 0.6496, so a requested scale of 1 ends as 2494x1402. Both
  // native sides must be above 0.
  double s = std::min(std::sqrt(cap / (nw * nh)), scale);
  double longSide = std::max(nw * s, nh * s);
  // With a long side of 1920 and an adaptive scale of 0.4, the floor of 960 / 1920 wins and f is
  // 0.5. A long side of 800 would give 1.2, which the outer min holds at 1.
  double f = std::min(1.0, std::max(adaptiveScale, kSmallestLongSide / std::max(longSide, 1.0)));
  return {evenFloor(nw * s * f), evenFloor(nh * s * f)};
}

CapturePlan streamPlan(const PlanContext& context, std::optional<double>& bigScale) {
  using Resolution = StreamSettings::Resolution;
  const auto& settings = context.settings;
  const double nw = context.native.width, nh = context.native.height;
  const double longSide = std::max(nw, nh);

  double budget = std::min(static_cast<double>(context.maxDecodePixels),
                           context.codec == VideoCodec::hevc ? kHevcPixels : kH264Pixels);
  if (settings.resolution == Resolution::ultra) budget = std::min(budget, kUltraPixels);
  // A zoomed-in peer without regions is exempt, since a larger whole picture is its only way to
  // more detail.
  if (context.relayPath() && settings.resolution != Resolution::ultra &&
      (context.regionClient || settings.zoom <= 1)) {
    budget = std::min(budget, kRelayPixels);
  }

  const auto& viewport = context.viewport;
  double scale = 1;
  switch (settings.resolution) {
    case Resolution::automatic: {
      // The smaller ratio makes the whole display fit the viewport. For 1200x1000 and a 3840x2160
      // display that is 0.3125; at zoom 2 without regions the factor 2.2 makes it 0.6875, a
      // picture of 2640x1484.
      double fit = viewport ? std::min(viewport->width / nw, viewport->height / nh)
                            : std::min(kDefaultPeerWidth / nw, kDefaultPeerHeight / nh);
      double factor = context.regionClient ? kAutoOversampling : zoomFactor(settings.zoom);
      scale = std::min(1.0, factor * fit);
      break;
    }
    case Resolution::ultra:
      scale = std::min(1.0, kUltraLongSide / longSide);
      break;
    case Resolution::high:
      scale = std::min(1.0, kHighLongSide / longSide);
      break;
    case Resolution::balanced:
      scale = std::min(1.0, viewport ? std::max(viewport->width, viewport->height) / longSide
                                     : kDefaultPeerWidth / longSide);
      break;
  }

  auto picture = [&](double s) { return sized(context.native, s, budget, context.adaptiveScale); };
  if (!context.regionClient) {
    auto size = picture(scale);
    return {Rect::unit(), size.width, size.height};
  }

  if (context.view && settings.resolution == Resolution::automatic) {
    double maxScale = scale;
    if (viewport && viewport->width > 0 && viewport->height > 0 && nw > 0 && nh > 0) {
      // Here the larger ratio counts, as a zoomed region may fill the viewport both ways. The same
      // 1200x1000 viewport allows about 0.463 * 1.1 = 0.509, against a base scale of 0.391.
      maxScale = std::min(1.0, std::max(scale, kZoomHeadroom * std::max(viewport->width / nw,
                                                                        viewport->height / nh)));
    }
    // The planner gets sizes from the same `picture` function used below, so it judges a scale
    // after budget, adaptive shrinking and even rounding, not by its nominal value.
    bigScale = RegionPlanner::biggerScale(context.native, *context.view, scale, maxScale, bigScale,
                                          [&](double s) {
                                            auto p = picture(s);
                                            return Size{double(p.width), double(p.height)};
                                          });
    if (bigScale) scale = *bigScale;
  } else {
    bigScale.reset();
  }

  auto size = picture(scale);
  std::optional<Rect> current;
  // The rectangle in use is offered to the planner only while the encoded size stays the same;
  // after a size change it plans without one.
  if (context.current && context.current->width == size.width &&
      context.current->height == size.height) {
    current = context.current->source;
  }
  Rect source = Rect::unit();
  if (context.view) {
    source = RegionPlanner::source(context.native, {double(size.width), double(size.height)},
                                   *context.view, current, context.velocity);
  }
  return {source, size.width, size.height};
}

std::string planLine(const CapturePlan& plan, std::string_view how,
                     const std::optional<ViewRequest>& view, Size native) {
  std::string viewText = "no view";
  if (view) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "view %.3f,%.3f %.3fx%.3f on %dx%d%s", view->rect.minX(),
                  view->rect.minY(), view->rect.w(), view->rect.h(), view->pixelWidth,
                  view->pixelHeight, view->moving ? " moving" : "");
    viewText = buffer;
  }
  const Rect& s = plan.source;
  char buffer[200];
  // The percentage compares encoded pixels with the native pixels under the source: 1920 wide for
  // half of a 3840 display is 100%. snprintf cuts an overlong text to the buffer.
  std::snprintf(buffer, sizeof buffer,
                ": %.3f,%.3f %.3fx%.3f at %dx%d (%.0f%% of the Mac's detail)", s.minX(), s.minY(),
                s.w(), s.h(), plan.width, plan.height, 100.0 * plan.width / (s.w() * native.width));
  return "region: " + viewText + " → " + std::string(how) + buffer;
}

void logPlan(const CapturePlan& plan, std::string_view how, const std::optional<ViewRequest>& view,
             Size native, bool verbose) {
  if (verbose) {
    Log::debug([&] { return planLine(plan, how, view, native); });
  } else {
    Log::info(planLine(plan, how, view, native));
  }
}

}  // namespace tessaranth
