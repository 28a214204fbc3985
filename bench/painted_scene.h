#pragma once

// The screen the latency benchmarks time: a painter on the private X server draws 60 times a
// second, and each picture that comes out at the far end is matched with the latest paint before
// its capture.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/monitor.h"
#include "support/frame_probe.h"
#include "support/screen_painter.h"

namespace tessaranth::bench {

// The steady clock in seconds: CLOCK_MONOTONIC, the clock of the host's capture times too.
inline double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// When each paint was asked for, in order. Thread-safe.
class DrawLog {
 public:
  void drew(double at) {
    std::lock_guard lock(mutex_);
    draws_.push_back(at);
  }
  // The latest paint at or before `t`; 0 when none.
  double drawnBefore(double t) const {
    std::lock_guard lock(mutex_);
    auto it = std::upper_bound(draws_.begin(), draws_.end(), t);
    return it == draws_.begin() ? 0 : *(it - 1);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> draws_;
};

// What the painter draws 60 times a second: a 240-pixel block moving across the screen, or the
// whole screen as a mosaic of 60-pixel tiles that all change colour (a busy screen), or the
// paint's number as a frame code (test::FrameCode) of 4 × 4 cells of 64 pixels at the top left,
// for a frame probe to read off a far screen.
enum class Scene { movingBlock, busyMosaic, codedBlock };
inline constexpr int kCodedBlockSide = 256;

// Paints `scene` for `seconds` on a thread and connection of its own, telling `drew` the time of
// each paint before it is sent.
inline std::thread paintFor(const std::string& display, const Monitor& monitor, Scene scene,
                            double seconds, std::function<void(double)> drew) {
  return std::thread([display, monitor, scene, seconds, drew = std::move(drew)] {
    test::ScreenPainter painter(display);
    const int block = 240;
    const int tile = 60;
    const auto start = std::chrono::steady_clock::now();
    // Whole nanoseconds: in whole microseconds the painter would run 0.004% faster than 60 Hz.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / 60);
    for (int i = 0;
         std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds); ++i) {
      drew(steadyNow());
      if (scene == Scene::codedBlock) {
        // The code's cells as the probe's own painter draws them, one pixel a cell.
        std::uint8_t cells[16 * 4] = {};
        test::FrameCode::paint(cells, 16, 0, 0, 4, static_cast<std::uint32_t>(i));
        const int cell = kCodedBlockSide / 4;
        for (int c = 0; c < 16; ++c) {
          painter.fill(monitor.x + (c % 4) * cell, monitor.y + (c / 4) * cell, cell, cell,
                       cells[c * 4] ? 0xffffff : 0x000000);
        }
      } else if (scene == Scene::movingBlock) {
        const int x = (i * 16) % (monitor.width - block);
        painter.fill(0, 0, monitor.width, block, 0x202020);
        painter.fill(x, 0, block, block, i % 2 ? 0xe0e0e0 : 0xc0c0c0);
      } else {
        for (int ty = 0; ty * tile < monitor.height; ++ty) {
          for (int tx = 0; tx * tile < monitor.width; ++tx) {
            const std::uint32_t r = (tx * 13 + i * 3) & 0xff;
            const std::uint32_t g = (ty * 17 + i * 5) & 0xff;
            const std::uint32_t b = (tx * ty + i * 7) & 0xff;
            painter.fill(tx * tile, ty * tile, tile, tile, r << 16 | g << 8 | b);
          }
        }
      }
      painter.sync();
      std::this_thread::sleep_until(start + period * (i + 1));
    }
  });
}

}  // namespace tessaranth::bench
