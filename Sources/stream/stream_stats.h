#pragma once

#include <optional>
#include <string>

#include "stream/capture_plan.h"
#include "stream/video_codec.h"

namespace tessaranth {

// The stream's figures of the last second, as the interface shows them. The default value stands
// for no stream.
struct StreamStats {
  int fps = 0;
  double mbps = 0;
  double targetMbps = 0;
  double rttMs = 0;
  int width = 0;
  int height = 0;
  std::string codec;  // "HEVC", "H.264", or empty without an encoder
  int phoneLatencyMs = 0;
  int phoneShownFps = 0;
  double maxMbps = 0;
  double scale = 1.0;
  double congestedAgo = -1.0;
  bool video = false;
  bool relay = false;
  bool operator==(const StreamStats&) const = default;
};

// What the ten-second "perf:" log line reports.
struct PerfFigures {
  int width = 0;
  int height = 0;
  VideoCodec codec = VideoCodec::h264;
  int frames = 0;       // sent in the last second
  double sentMbps = 0;  // of compressed picture data in the last second
  std::int64_t bitrate = 0;
  double srtt = 0;  // seconds
  int inflight = 0;
  int maxInflight = 0;
  double adaptiveScale = 1.0;
  int zoom = 1;
  bool localCursor = false;
  std::optional<CapturePlan> plan;
  double nativeWidth = 0;
};

// "perf: 2560x1600 HEVC sent 60 fps 12.3 Mbps of 20 target, srtt 12 ms, in flight 2/4, scale
// 100%, zoom 1, local cursor false", with ", region W%×H% at D% detail" when the plan is a region.
std::string perfLine(const PerfFigures& figures);

}  // namespace tessaranth
