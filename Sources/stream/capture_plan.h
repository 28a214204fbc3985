#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/display_mode.h"
#include "stream/geometry.h"
#include "stream/region_planner.h"
#include "stream/stream_settings.h"
#include "stream/video_codec.h"
#include "stream/view_request.h"

namespace tessaranth {

// What the pipeline captures and encodes: a normalised source rectangle of the display and the
// encoded picture's size (both even).
struct CapturePlan {
  Rect source = Rect::unit();
  int width = 0;
  int height = 0;

  bool operator==(const CapturePlan& other) const {
    return source.sameArea(other.source) && width == other.width && height == other.height;
  }
};

// Everything a plan depends on, as the pipeline holds it at the start of a re-plan.
struct PlanContext {
  Size native;  // the display's pixels, both greater than 0
  StreamSettings settings;
  std::optional<Viewport> viewport;  // already clamped
  VideoCodec codec = VideoCodec::h264;
  std::int64_t maxDecodePixels = 16'588'800;
  bool relayed = false;  // the transport is the relay
  bool regionClient = false;
  std::optional<ViewRequest> view;
  std::optional<CapturePlan> current;  // the plan in use
  RegionPlanner::Vector velocity;
  double adaptiveScale = 1.0;

  // The relay's limits apply: a relayed transport, or a peer that says it comes by the relay.
  bool relayPath() const { return relayed || settings.relayPath(); }
};

// The plan for a context. `bigScale` is the region planner's larger scale from the last plan;
// it is read and written (cleared for region clients without a view or another preset, kept for
// other peers).
CapturePlan streamPlan(const PlanContext& context, std::optional<double>& bigScale);

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The picture size at `scale` under a budget of `cap` pixels, shrunk by the rate adapter's
// `adaptiveScale` but never below a long side of 960 pixels (nor enlarged), both sides even.
PictureSize sized(Size native, double scale, double cap, double adaptiveScale);

// "region: <view> → <how>: x,y wxh at WxH (N% of the Mac's detail)".
std::string planLine(const CapturePlan& plan, std::string_view how,
                     const std::optional<ViewRequest>& view, Size native);
// planLine to the debug log when `verbose`, else to the info log.
void logPlan(const CapturePlan& plan, std::string_view how, const std::optional<ViewRequest>& view,
             Size native, bool verbose);

}  // namespace tessaranth
