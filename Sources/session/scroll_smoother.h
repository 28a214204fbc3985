#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/executor.h"
#include "base/timer_handle.h"

namespace tessaranth {

// Re-times a peer's scroll records, which arrive in bursts that follow the network, into evenly
// paced output of at most one event per 1/120 s. It keeps every point the peer sent, carries
// fractions of a pixel from event to event, turns a fling into a decaying glide of its own, and
// brackets every run with begin and end phases. Wheel notches (no phase) go out at once.
// Runs on its queue (the input queue); its timer exists only while output is pending and holds
// the smoother weakly. Time comes from the queue's clock.
class ScrollSmoother : public std::enable_shared_from_this<ScrollSmoother> {
 public:
  // Wire numbers: phase 0 none, 1 began, 2 changed, 3 ended; momentum 0 none, 1 begin,
  // 2 continue, 3 end, 4 fling (input only: the delta is then a velocity in points per second).
  // The sink gets whole pixels.
  using Sink = std::function<void(std::int32_t dx, std::int32_t dy, std::uint8_t phase,
                                  std::uint8_t momentum)>;

  enum class Stage { idle, touching, ending, momentum, momentumEnding, gliding };

  static std::shared_ptr<ScrollSmoother> make(Executor& queue, Sink post);

  // One scroll record: deltas in points, signed as the peer sends them.
  void receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum);
  // Starts a momentum glide at a velocity in points per second.
  void startGlide(double vx, double vy);
  // Ends whatever runs (posting what is left and its end event) and returns to idle.
  void settle();
  // settle(), and the timer goes at once instead of at its next tick.
  void stop();

  Stage stage() const { return stage_; }
  bool ticking() const { return timer_.isActive(); }

  // The arrival rhythm it has learned (seconds); they persist from gesture to gesture.
  double window = 1.0 / 120;
  double smoothing = 0.006;

  ScrollSmoother(Executor& queue, Sink post);

 private:
  struct Pair {
    double x = 0;
    double y = 0;
  };
  struct Segment {
    Pair left;
    Pair rate;
  };
  struct MomentumSum {
    double x = 0;
    double y = 0;
    int records = 0;
  };
  struct Whole {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool zero() const { return x == 0 && y == 0; }
  };

  double now() const;
  void add(Pair d);
  void spread(Pair d, double over);
  void run();
  void step();
  void drain(double dt, bool ending);
  void glideTick(double dt);
  void tail();
  Whole whole();
  void endRun();
  void finishRun();
  void reset();
  void stopTimer();
  bool inMomentum() const { return stage_ == Stage::momentum || stage_ == Stage::momentumEnding; }
  void postMomentum(Whole w);

  Executor& queue_;
  Sink post_;
  Stage stage_ = Stage::idle;
  std::vector<Segment> segments_;
  Pair backlog_;
  Pair speed1_;
  Pair speed2_;
  Pair carry_;
  Pair glide_;
  std::optional<Pair> flingAfterEnd_;
  std::optional<MomentumSum> momentumAfterEnd_;
  bool momentumEndedAfterEnd_ = false;
  bool momentumBegun_ = false;
  ScopedTimer timer_;
  double lastTick_ = 0;
  double lastArrival_ = 0;
  double gapMean_ = 1.0 / 120;
  double gapDev_ = 0;
};

}  // namespace tessaranth
