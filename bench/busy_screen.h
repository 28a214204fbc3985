#pragma once

// The busy screen of the stream benchmarks: a terminal printing as fast as it can.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/x_connection.h"
#include "support/screen_painter.h"

namespace tessaranth::bench {

// One step of the busy screen: a few hundred text lines drawn one after the other down the
// screen, each a damaged rectangle of its own, as a terminal running `yes` is redrawn.
inline void paintBusy(test::ScreenPainter& painter, const Monitor& monitor, int step) {
  constexpr int kLine = 16;
  constexpr int kLinesPerStep = 200;
  const int rows = std::max(1, monitor.height / kLine);
  for (int i = 0; i < kLinesPerStep; ++i) {
    const int line = step * kLinesPerStep + i;
    const int width = monitor.width / 4 + (line * 37) % (monitor.width * 3 / 4);
    painter.fill(0, (line % rows) * kLine, width, kLine, 0x101010u + ((line * 2654435761u) >> 8));
  }
  painter.sync();
}

// Paints the busy screen, a step every 1/60 s, for `duration`.
template <typename Rep, typename Period>
void busyFor(test::ScreenPainter& painter, const Monitor& monitor,
             std::chrono::duration<Rep, Period> duration, int& step) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < duration) {
    paintBusy(painter, monitor, step++);
    std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 / 60));
  }
}

}  // namespace tessaranth::bench
