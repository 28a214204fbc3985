/*
 * Feeds one smoother four scripted inputs in real time and judges the events it posts. The sink
 * stamps each event and appends it to a single vector that is touched only on the queue; a
 * scenario sends its records, waits for the smoother's timer, takes a copy and judges that. The
 * same smoother serves all four, so each scenario starts from the state the one before it left.
 */
#include "selftest/scroll_smoother_self_test.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_queue.h"

namespace tessaranth::ScrollSmootherSelfTest {
namespace {

// As the checks read them, `phase` and `momentum` both go 1 for begin, 2 for moving and 3 for end,
// with 0 for not taking part.
struct Event {
  double t = 0;  // seconds since the group started
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint8_t phase = 0;
  std::uint8_t momentum = 0;
};

class HostSmoother final : public SmootherUnderTest {
 public:
  HostSmoother(Executor& queue, ScrollSmoother::Sink post)
      : smoother_(ScrollSmoother::make(queue, std::move(post))) {}
  void receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) override {
    smoother_->receive(dx, dy, phase, momentum);
  }
  void finish() override {
    smoother_->settle();
    smoother_->stop();
  }

 private:
  std::shared_ptr<ScrollSmoother> smoother_;
};

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Sleeps on the group's thread, so the queue stays free for the timer. The fixed waits must add up
// to kPauses: A 12 × 33 + 150 = 546 ms, B 300 + 50 = 350 ms, C 5 × 16 + 16 + 8 × 16 + 200 = 424
// ms, together 1320 ms. B's polling comes on top.
void pause(double secondsToWait) { std::this_thread::sleep_for(seconds(secondsToWait)); }

// The index of the first event that holds, or `none`.
template <class Test>
std::size_t firstIndex(const std::vector<Event>& events, Test test, std::size_t none) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (test(events[i])) return i;
  }
  return none;
}

// As the largest index, a missing end makes `endIndex < beginIndex` false. A missing begin would
// make it true, so the checks test that one separately.
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

}  // namespace

SmootherFactory product() {
  return [](Executor& queue, ScrollSmoother::Sink post) -> std::unique_ptr<SmootherUnderTest> {
    return std::make_unique<HostSmoother>(queue, std::move(post));
  };
}

void run(const Check& check, const SmootherFactory& make) {
  SerialQueue queue("selftest.scroll");
  const Clock& clock = queue.clock();
  const MonoTime zero = clock.now();
  // Appended to on the queue only; read and emptied on the queue too, so that a timer firing late
  // can never race the group.
  std::vector<Event> posted;
  std::unique_ptr<SmootherUnderTest> smoother =
      make(queue, [&posted, &clock, zero](std::int32_t dx, std::int32_t dy, std::uint8_t phase,
                                          std::uint8_t momentum) {
        posted.push_back({toSeconds(clock.now() - zero), dx, dy, phase, momentum});
      });
  const auto send = [&](float dy, std::uint8_t phase, std::uint8_t momentum) {
    queue.sync([&] { smoother->receive(0, dy, phase, momentum); });
  };
  // An empty block on the serial queue returns once the blocks ahead of it have run; it does not
  // wait for a timer that has yet to fire.
  const auto flush = [&] { queue.sync([] {}); };
  const auto take = [&] { return queue.syncValue([&] { return posted; }); };
  const auto empty = [&] { queue.sync([&] { posted.clear(); }); };

  // A: a gesture whose records come four at once every 33 ms.
  send(0, 1, 0);
  // 12 rounds × 4 records × 3 points = 144, the total checked below.
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 4; ++i) send(3.0f, 2, 0);
    pause(0.033);
  }
  send(0, 3, 0);
  pause(0.15);
  flush();
  {
    const std::vector<Event> events = take();
    const std::size_t endIndex = firstIndex(
        events, [](const Event& e) { return e.phase == 3; }, events.size());
    std::vector<Event> moved;
    for (std::size_t i = 0; i < endIndex; ++i) {
      if (events[i].phase == 2) moved.push_back(events[i]);
    }
    std::int64_t total = 0;
    for (const Event& e : moved) total += e.dy;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < moved.size(); ++i)
      gaps.push_back((moved[i].t - moved[i - 1].t) * 1000);
    std::vector<double> steady;
    // Drops the first eight gaps and the last two, where the gesture starts and runs out: 44 gaps
    // leave 34. Ten or fewer leave none, which fails the check below.
    if (gaps.size() > 8) {
      steady.assign(gaps.begin() + 8, gaps.end());
      if (steady.size() >= 2) {
        steady.resize(steady.size() - 2);
      } else {
        steady.clear();
      }
    }
    const double longest = steady.empty() ? 0 : *std::max_element(steady.begin(), steady.end());
    std::vector<double> steps;
    // Written as `i + 3` because `size() - 3` would wrap around for fewer than three moves.
    for (std::size_t i = 8; i + 3 < moved.size(); ++i) steps.push_back(moved[i].dy);
    std::vector<double> diffs;
    for (std::size_t i = 1; i < steps.size(); ++i)
      diffs.push_back(std::abs(steps[i] - steps[i - 1]));
    // The mean change between neighbouring steps over the mean step. Steps of 3, 4, 3, 4 give 1 /
    // 3.5 = 0.29 and pass; 12, 0, 0, 0 give 4 / 3 = 1.33. The 0.01 keeps an empty list from
    // dividing by zero.
    const double unevenness = mean(diffs) / std::max(0.01, mean(steps));

    check(!events.empty() && events.front().phase == 1, "scroll: began first");
    check(total == 144,
          "scroll: every point of the gesture posted (" + std::to_string(total) + " of 144)");
    // Records passed straight through would leave gaps of about 33 ms between the bursts, well
    // over the limit of 14.
    check(!steady.empty() &&
              std::all_of(steady.begin(), steady.end(), [](double gap) { return gap < 14; }),
          "scroll: events every tick, not in bursts (longest gap " +
              std::to_string(static_cast<std::int64_t>(longest)) + " ms)");
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", unevenness);
    check(unevenness < 0.3,
          std::string("scroll: even steps (unevenness ") + text + "; the records came 4 at once)");
    check(!events.empty() && events.back().phase == 3, "scroll: ended last");
  }

  // B: a fling that a new touch stops.
  empty();
  send(0, 1, 0);
  send(2.0f, 2, 0);
  send(0, 3, 0);
  // With momentum 4, dy is a speed, 900 points/s, not a distance.
  queue.sync([&] { smoother->receive(0, 900, 0, 4); });
  pause(0.3);
  send(0, 1, 0);
  send(0, 3, 0);
  // The touch's end leaves with the smoother's timer, which a loaded machine runs late: wait for
  // it (at most 2 s), then watch 50 ms more for anything that would follow it.
  for (int i = 0; i < 200; ++i) {
    const std::vector<Event> events = take();
    // The first gesture also ended with phase 3, but the glide's events follow that one, so the
    // last event tells the two apart.
    if (!events.empty() && events.back().phase == 3) break;
    pause(0.01);
  }
  pause(0.05);
  flush();
  {
    const std::vector<Event> events = take();
    std::vector<Event> glide;
    for (const Event& e : events) {
      if (e.momentum != 0) glide.push_back(e);
    }
    std::int64_t glideTotal = 0;
    for (const Event& e : glide) glideTotal += e.dy;
    const std::size_t endIndex = firstIndex(
        events, [](const Event& e) { return e.phase == 3; }, kNever);
    const std::size_t beginIndex = firstIndex(
        events, [](const Event& e) { return e.momentum == 1; }, kNever);

    // The size test comes first because front() and back() need a non-empty vector.
    bool shaped = glide.size() >= 2 && glide.front().momentum == 1 && glide.back().momentum == 3;
    for (std::size_t i = 1; shaped && i + 1 < glide.size(); ++i) shaped = glide[i].momentum == 2;
    check(shaped, "scroll: a fling glides as macOS momentum, begin to end (" +
                      std::to_string(glide.size()) + " events)");
    check(beginIndex != kNever && endIndex < beginIndex,
          "scroll: the glide starts after the gesture ended");
    // At a constant speed 0.3 s would give 270 points; the window leaves room for a glide that
    // slows down and a pause that runs long.
    check(glideTotal > 100 && glideTotal < 380,
          "scroll: 0.3 s of a 900 points/s glide went " + std::to_string(glideTotal) + " points");
    check(!events.empty() && events.back().phase == 3,
          "scroll: the touch that stopped it is a gesture of its own");
  }

  // C: an older phone that sends its own momentum.
  empty();
  send(0, 1, 0);
  for (int round = 0; round < 5; ++round) {
    send(8.0f, 2, 0);
    pause(0.016);
  }
  send(0, 3, 0);
  send(6.0f, 0, 1);
  pause(0.016);
  for (int i = 0; i < 9; ++i) {
    send(5.0f, 0, 2);
    if (i < 8) pause(0.016);
  }
  send(0, 0, 3);
  pause(0.2);
  flush();
  {
    const std::vector<Event> events = take();
    const std::size_t endIndex = firstIndex(
        events, [](const Event& e) { return e.phase == 3; }, kNever);
    const std::size_t beginIndex = firstIndex(
        events, [](const Event& e) { return e.momentum == 1; }, kNever);
    std::int64_t gestureTotal = 0;
    std::int64_t momentumTotal = 0;
    for (const Event& e : events) {
      if (e.phase == 2) gestureTotal += e.dy;
      if (e.momentum == 1 || e.momentum == 2) momentumTotal += e.dy;
    }
    // The gesture is 5 × 8 = 40 points, the momentum 6 + 9 × 5 = 51.
    check(beginIndex != kNever && endIndex < beginIndex && gestureTotal == 40 &&
              momentumTotal == 51 && !events.empty() && events.back().momentum == 3,
          "scroll: an older phone's momentum follows the gesture's end, every point kept (" +
              std::to_string(gestureTotal) + " + " + std::to_string(momentumTotal) + ")");
  }

  // D: wheel notches.
  empty();
  send(10.6f, 0, 0);
  send(10.6f, 0, 0);
  flush();
  {
    const std::vector<Event> events = take();
    std::vector<std::int32_t> dys;
    bool plain = true;
    for (const Event& e : events) {
      dys.push_back(e.dy);
      plain = plain && e.phase == 0 && e.momentum == 0;
    }
    // 10.6 posts 10 and carries 0.6; 10.6 + 0.6 = 11.2 then posts 11. There was no pause, so
    // neither may wait for a timer.
    check(plain && dys == std::vector<std::int32_t>{10, 11},
          "scroll: wheel notches at once, fractions carried");
  }

  // Has to come before the locals go, because the sink refers to `posted`.
  queue.sync([&] { smoother->finish(); });
}

}  // namespace tessaranth::ScrollSmootherSelfTest
