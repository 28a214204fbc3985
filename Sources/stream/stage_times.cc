/*
 * Collects durations per stage and reduces them to means and an encode percentile. Reading a
 * summary removes nothing, so the caller ends a window with clear.
 */
#include "stream/stage_times.h"

#include <algorithm>
#include <numeric>

namespace tessaranth {

void StageTimes::Series::record(double seconds) {
  // NaN fails the comparisons and is dropped too.
  if (seconds >= 0 && seconds < 5.0 && samples.size() < kMaxSamples) samples.push_back(seconds);
}

double StageTimes::Series::mean() const {
  if (samples.empty()) return 0;
  return std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
}

double StageTimes::Series::p95() const {
  if (samples.empty()) return 0;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  // 20 samples give index 19, the largest; 100 give index 95.
  return sorted[std::min(sorted.size() * 95 / 100, sorted.size() - 1)];
}

std::optional<StageTimes::Summary> StageTimes::summary() const {
  if (encode.samples.empty()) return std::nullopt;
  return Summary{capture.mean(), crop.mean(),  wait.mean(),
                 encode.mean(),  encode.p95(), static_cast<int>(encode.samples.size())};
}

void StageTimes::clear() {
  capture.samples.clear();
  crop.samples.clear();
  wait.samples.clear();
  encode.samples.clear();
}

}  // namespace tessaranth
