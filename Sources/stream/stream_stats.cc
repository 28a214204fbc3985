/*
 * Formats one second's streaming figures as a log line, with a region clause when the plan's
 * source differs from the whole display.
 */
#include "stream/stream_stats.h"

#include <cstdio>

#include "wire/number.h"

namespace tessaranth {

std::string perfLine(const PerfFigures& f) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", f.sentMbps);
  // Whole-number figures are cut, not rounded: a bit rate of 19,999,999 prints as 19.
  std::string line =
      "perf: " + std::to_string(f.width) + "x" + std::to_string(f.height) + " " +
      std::string(displayName(f.codec)) + " sent " + std::to_string(f.frames) + " fps " + rate +
      " Mbps of " + std::to_string(f.bitrate / 1'000'000) + " target, srtt " +
      std::to_string(saturating<std::int64_t>(f.srtt * 1000)) + " ms, in flight " +
      std::to_string(f.inflight) + "/" + std::to_string(f.maxInflight) + ", scale " +
      std::to_string(saturating<std::int64_t>(f.adaptiveScale * 100)) + "%, zoom " +
      std::to_string(f.zoom) + ", local cursor " + (f.localCursor ? "true" : "false");
  if (f.plan && !f.plan->source.sameArea(Rect::unit())) {
    const Rect& s = f.plan->source;
    char region[96];
    // Detail compares planned pixels with native ones: half of a 2560-wide display has 1280, so a
    // plan 960 wide reads 75%.
    std::snprintf(region, sizeof region, ", region %.0f%%×%.0f%% at %.0f%% detail", s.w() * 100,
                  s.h() * 100, f.plan->width / (s.w() * f.nativeWidth) * 100);
    line += region;
  }
  return line;
}

}  // namespace tessaranth
