/*
 * Drives a stage machine from incoming scroll records and plays their deltas out on a timer.
 * receive() picks the stage; add() learns the arrival rhythm and spread() queues the delta as a
 * segment and in backlog_. Each step() lets drain() move points from backlog_ through a smoothed
 * speed into carry_, from which whole() takes the pixels to post. An end record only marks the run
 * as ending: finishRun() closes it once the backlog is nearly empty, then starts any fling or
 * momentum that waited.
 */
#include "session/scroll_smoother.h"

#include <algorithm>
#include <cmath>

#include "wire/number.h"

namespace tessaranth {
namespace {

constexpr double kTick = 1.0 / 120;
// Glides decay with this time constant and stop below kGlideStop points per second.
constexpr double kGlideDecay = 0.42;
constexpr double kGlideStop = 25;
constexpr double kGlideMax = 9000;
// Far beyond any real scroll or fling; larger values would only overflow the pixel counts.
constexpr double kMaxDelta = 1e6;

// Gives amount the sign of left and never passes it: take(5, -3) is -3, take(2, -3) is -2.
double take(double amount, double left) {
  return left >= 0 ? std::min(amount, left) : std::max(-amount, left);
}

}  // namespace

std::shared_ptr<ScrollSmoother> ScrollSmoother::make(Executor& queue, Sink post) {
  // run() gives its timer a weak_from_this(), so the smoother must be owned by a shared_ptr or its
  // ticks do nothing.
  return std::make_shared<ScrollSmoother>(queue, std::move(post));
}

ScrollSmoother::ScrollSmoother(Executor& queue, Sink post)
    : queue_(queue), post_(std::move(post)) {}

double ScrollSmoother::now() const { return toSeconds(queue_.clock().now().time_since_epoch()); }

void ScrollSmoother::receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) {
  // A NaN let in here would spread through backlog_, the speeds and carry_.
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > kMaxDelta ||
      std::fabs(dy) > kMaxDelta) {
    return;
  }
  Pair d{dx, dy};
  switch (phase) {
    case 3:
      if (stage_ == Stage::touching) {
        // The end event waits until step() has drained the backlog. The timer may have stopped
        // during a pause, hence run().
        stage_ = Stage::ending;
        run();
      }
      return;
    case 1:
      settle();
      stage_ = Stage::touching;
      post_(0, 0, 1, 0);
      return;
    case 2:
      // A change without a begin opens the run itself, so the sink still gets its begin first.
      if (stage_ != Stage::touching) {
        settle();
        stage_ = Stage::touching;
        post_(0, 0, 1, 0);
      }
      add(d);
      return;
    default:
      break;
  }
  switch (momentum) {
    case 1:
    case 2:
      if (stage_ == Stage::momentum) {
        add(d);
      } else if (stage_ == Stage::ending) {
        // The touch run has not posted its end yet, so momentum is summed here and started by
        // finishRun().
        auto& sum =
            momentumAfterEnd_ ? *momentumAfterEnd_ : momentumAfterEnd_.emplace(MomentumSum{});
        sum.x += d.x;
        sum.y += d.y;
        sum.records += 1;
      } else {
        settle();
        momentumBegun_ = false;
        stage_ = Stage::momentum;
        add(d);
      }
      return;
    case 3:
      if (stage_ == Stage::ending) {
        if (momentumAfterEnd_) momentumEndedAfterEnd_ = true;
      } else if (stage_ == Stage::momentum) {
        stage_ = Stage::momentumEnding;
        run();
      } else if (stage_ == Stage::gliding) {
        if (momentumBegun_) post_(0, 0, 0, 3);
        stage_ = Stage::idle;
        glide_ = {};
      }
      return;
    case 4:
      if (stage_ == Stage::touching || stage_ == Stage::ending) {
        // Held until the touch run has ended; finishRun() then starts the glide.
        flingAfterEnd_ = d;
      } else {
        startGlide(d.x, d.y);
      }
      return;
    default: {
      // A wheel notch: no pacing, only the fraction carries over.
      carry_.x += d.x;
      carry_.y += d.y;
      // A notch of 0.75 posts 0 and the next one posts 1, leaving 0.5 in carry_.
      auto w = whole();
      post_(w.x, w.y, 0, 0);
      return;
    }
  }
}

void ScrollSmoother::add(Pair d) {
  double t = now();
  // Zero means no earlier record: settle() clears it, so the pause between gestures is not learned
  // as a gap.
  if (lastArrival_ > 0) {
    double gap = std::min(0.25, t - lastArrival_);
    double e = gap - gapMean_;
    gapMean_ += 0.2 * e;
    // The deviation rises quickly and falls slowly. From mean 0.010 and deviation 0, a gap of
    // 0.030 gives mean 0.014, deviation 0.010, window 0.024 and smoothing 0.012.
    double k = std::fabs(e) > gapDev_ ? 0.5 : 0.1;
    gapDev_ += k * (std::fabs(e) - gapDev_);
    window = std::clamp(gapMean_ + gapDev_, kTick, 0.06);
    smoothing = std::clamp(1.2 * gapDev_, 0.006, 0.06);
  }
  lastArrival_ = t;
  spread(d, window);
}

void ScrollSmoother::spread(Pair d, double over) {
  // The rate empties the segment in `over` seconds, which must be above zero: 12 points over 0.024
  // s run at 500 points per second.
  segments_.push_back(Segment{d, Pair{d.x / over, d.y / over}});
  backlog_.x += d.x;
  backlog_.y += d.y;
  run();
}

void ScrollSmoother::run() {
  if (timer_.isActive()) return;
  // Restarted with the timer, so the time without ticks does not count in the first step.
  lastTick_ = now();
  std::weak_ptr<ScrollSmoother> weak = weak_from_this();
  timer_ = queue_.every(seconds(kTick), [weak] {
    if (auto self = weak.lock()) self->step();
  });
}

void ScrollSmoother::stopTimer() { timer_.cancel(); }

void ScrollSmoother::step() {
  double t = now();
  double dt = t - lastTick_;
  // The lower bound keeps drain()'s division sound; the upper one keeps a late tick from releasing
  // a jump.
  dt = dt <= 0.001 ? 0.001 : std::min(dt, 0.05);
  lastTick_ = t;
  switch (stage_) {
    case Stage::idle:
      stopTimer();
      return;
    case Stage::gliding:
      glideTick(dt);
      return;
    case Stage::touching:
    case Stage::momentum:
      drain(dt, false);
      break;
    case Stage::ending:
    case Stage::momentumEnding: {
      // With the segments used up, drain() halves the backlog each tick, 8 to 4 to 2 to 1 to 0.5,
      // and what is below one point is left to endRun() to round.
      bool ending = segments_.empty();
      if (ending && std::fabs(backlog_.x) + std::fabs(backlog_.y) < 1.0) {
        finishRun();
        break;
      }
      drain(dt, ending);
      break;
    }
  }
  // finishRun() may have begun a glide or momentum run, so the new stage decides whether the timer
  // goes.
  tail();
}

void ScrollSmoother::drain(double dt, bool ending) {
  Pair taken;
  for (auto& segment : segments_) {
    double mx = take(std::fabs(segment.rate.x * dt), segment.left.x);
    double my = take(std::fabs(segment.rate.y * dt), segment.left.y);
    segment.left.x -= mx;
    segment.left.y -= my;
    taken.x += mx;
    taken.y += my;
  }
  std::erase_if(segments_, [](const Segment& s) {
    return std::fabs(s.left.x) < 1e-9 && std::fabs(s.left.y) < 1e-9;
  });
  // Depends on the real dt, so uneven ticks smooth alike; 1/120 s with smoothing 0.006 gives about
  // 0.75.
  double k = 1 - std::exp(-dt / smoothing);
  speed1_.x += (taken.x / dt - speed1_.x) * k;
  speed1_.y += (taken.y / dt - speed1_.y) * k;
  speed2_.x += (speed1_.x - speed2_.x) * k;
  speed2_.y += (speed1_.y - speed2_.y) * k;
  Pair v = ending ? Pair{0.5 * backlog_.x, 0.5 * backlog_.y} : Pair{speed2_.x * dt, speed2_.y * dt};
  // Segments only set the speed; points leave through backlog_, so what the smoothing lags behind
  // stays there.
  double rx = take(std::fabs(v.x), backlog_.x);
  double ry = take(std::fabs(v.y), backlog_.y);
  backlog_.x -= rx;
  backlog_.y -= ry;
  carry_.x += rx;
  carry_.y += ry;
  auto w = whole();
  if (w.zero()) return;
  if (inMomentum()) {
    postMomentum(w);
  } else {
    post_(w.x, w.y, 2, 0);
  }
}

void ScrollSmoother::postMomentum(Whole w) {
  // The flag also tells whether an end event is owed later.
  post_(w.x, w.y, 0, momentumBegun_ ? 2 : 1);
  momentumBegun_ = true;
}

void ScrollSmoother::glideTick(double dt) {
  // A glide at 1000 points per second falls below the stop speed after about 0.42 × ln 40 = 1.55
  // s.
  double decay = std::exp(-dt / kGlideDecay);
  glide_.x *= decay;
  glide_.y *= decay;
  if (std::hypot(glide_.x, glide_.y) < kGlideStop) {
    if (momentumBegun_) post_(0, 0, 0, 3);
    stage_ = Stage::idle;
    glide_ = {};
    stopTimer();
    return;
  }
  carry_.x += glide_.x * dt;
  carry_.y += glide_.y * dt;
  auto w = whole();
  if (!w.zero()) postMomentum(w);
}

void ScrollSmoother::tail() {
  if (stage_ == Stage::idle) {
    stopTimer();
  } else if (stage_ == Stage::touching || stage_ == Stage::momentum) {
    // Nothing is pending, but the run stays open; the next add() starts the timer again.
    if (segments_.empty() && std::fabs(backlog_.x) + std::fabs(backlog_.y) < 1e-6) stopTimer();
  }
}

ScrollSmoother::Whole ScrollSmoother::whole() {
  // Truncates toward zero and keeps the rest: -2.7 gives -2 and leaves -0.7.
  Whole w{saturating<std::int32_t>(std::trunc(carry_.x)),
          saturating<std::int32_t>(std::trunc(carry_.y))};
  carry_.x -= w.x;
  carry_.y -= w.y;
  return w;
}

void ScrollSmoother::endRun() {
  carry_.x += backlog_.x;
  carry_.y += backlog_.y;
  segments_.clear();
  backlog_ = {};
  // Rounded, as no later event can carry the fraction: 0.3 carried plus 0.4 of backlog posts 1.
  Whole r{saturating<std::int32_t>(std::round(carry_.x)),
          saturating<std::int32_t>(std::round(carry_.y))};
  carry_ = {};
  if (inMomentum()) {
    if (!r.zero()) postMomentum(r);
    if (momentumBegun_) post_(0, 0, 0, 3);
  } else {
    if (!r.zero()) post_(r.x, r.y, 2, 0);
    post_(0, 0, 3, 0);
  }
  stage_ = Stage::idle;
}

void ScrollSmoother::finishRun() {
  auto fling = flingAfterEnd_;
  auto momentum = momentumAfterEnd_;
  bool momentumEnded = momentumEndedAfterEnd_;
  double gapMean = gapMean_;
  endRun();
  // Cleared before the next run starts, or its own finish would replay them.
  flingAfterEnd_.reset();
  momentumAfterEnd_.reset();
  momentumEndedAfterEnd_ = false;
  if (fling) startGlide(fling->x, fling->y);
  if (momentum) {
    stage_ = momentumEnded ? Stage::momentumEnding : Stage::momentum;
    momentumBegun_ = false;
    // Spread as if the records had come at the learned rhythm: 3 at a mean gap of 0.01 s take 0.03
    // s.
    spread(Pair{momentum->x, momentum->y}, std::min(gapMean * momentum->records, 0.12));
  }
}

void ScrollSmoother::startGlide(double vx, double vy) {
  if (!std::isfinite(vx) || !std::isfinite(vy) || std::hypot(vx, vy) < kGlideStop) return;
  glide_ = Pair{std::clamp(vx, -kGlideMax, kGlideMax), std::clamp(vy, -kGlideMax, kGlideMax)};
  momentumBegun_ = false;
  carry_ = {};
  stage_ = Stage::gliding;
  run();
}

void ScrollSmoother::settle() {
  switch (stage_) {
    case Stage::touching:
    case Stage::ending:
    case Stage::momentum:
    case Stage::momentumEnding:
      endRun();
      break;
    case Stage::gliding:
      if (momentumBegun_) post_(0, 0, 0, 3);
      stage_ = Stage::idle;
      glide_ = {};
      break;
    case Stage::idle:
      break;
  }
  // Drops a waiting fling or momentum too, so neither starts after the run was cut short.
  reset();
  stage_ = Stage::idle;
}

void ScrollSmoother::stop() {
  settle();
  stopTimer();
}

// The learned gapMean_, gapDev_, window and smoothing are left alone.
void ScrollSmoother::reset() {
  segments_.clear();
  carry_ = {};
  speed2_ = {};
  speed1_ = {};
  backlog_ = {};
  flingAfterEnd_.reset();
  momentumAfterEnd_.reset();
  momentumEndedAfterEnd_ = false;
  momentumBegun_ = false;
  lastArrival_ = 0;
}

}  // namespace tessaranth
