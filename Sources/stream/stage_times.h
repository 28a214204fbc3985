#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "session/stream_pipeline_port.h"

namespace tessaranth {

// Where frames spend their time on the host: capture (display to arrival), crop (arrival to
// ready), wait (ready to the encoder accepting it) and encode (accepted to output). Samples are
// seconds; each series keeps at most 4,000 and ignores values outside 0...5 s, so a stalled clock
// or a long pause cannot skew or grow it. Summarised and emptied every five ticks. Confined to
// the pipeline's queue.
struct StageTimes {
  struct Series {
    static constexpr std::size_t kMaxSamples = 4000;
    std::vector<double> samples;

    // Appends when 0 <= seconds < 5 and the series is not full.
    void record(double seconds);
    double mean() const;
    // The sample at index min(count * 95 / 100, count - 1) of the sorted samples; 0 when empty.
    double p95() const;
  };

  // The session logs the same figures: one type for both.
  using Summary = PipelineStages;

  Series capture;
  Series crop;
  Series wait;
  Series encode;

  // Means of every series, the encode p95 and count; nothing without encode samples.
  std::optional<Summary> summary() const;
  void clear();
};

}  // namespace tessaranth
