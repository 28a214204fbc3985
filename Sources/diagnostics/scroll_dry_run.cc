/*
 * Times scroll records going into a private smoother and the events coming back out, and logs the
 * two side by side. A received record is posted to the queue, where it is applied at once or held
 * until a timer lets the batch through. Applying notes the arrival and feeds the smoother; its
 * sink notes each event and, when a gesture or glide ends, logs one line and empties that pair of
 * series. The series and held records have no lock, because after construction only the queue
 * touches them.
 */
#include "diagnostics/scroll_dry_run.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>

#include "base/serial_queue.h"
#include "session/scroll_smoother.h"
#include "wire/decimal.h"
#include "wire/log.h"

namespace tessaranth {
namespace {

constexpr double kLongestBurstMs = 10000;

// printf in the "C" locale.
std::string formatted(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* pattern, ...) {
  char buffer[512];
  // uselocale switches the calling thread alone, so other threads keep their locale while the
  // decimal point is a dot here.
  const locale_t previous = ::uselocale(cLocale());
  va_list arguments;
  va_start(arguments, pattern);
  // Longer text is cut to 511 characters and still ends in a null.
  std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
  va_end(arguments);
  ::uselocale(previous);
  return buffer;
}

double mean(const std::vector<double>& values) {
  if (values.empty()) return 0;
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace

struct ScrollDryRun::State {
  struct Record {
    float dx = 0;
    float dy = 0;
    std::uint8_t phase = 0;
    std::uint8_t momentum = 0;
  };

  State(Executor& queue, double burst, LogLine log)
      : queue(queue), burst(burst), log(std::move(log)) {}

  double now() const { return toSeconds(queue.clock().now().time_since_epoch()); }

  // `self` is this same State as a shared pointer, needed so that the timer can hold it weakly and
  // do nothing once it is gone.
  void take(const Record& record, const std::shared_ptr<State>& self) {
    if (burst <= 0) {
      apply(record);
      return;
    }
    held.push_back(record);
    // The first held record has already set the timer; later ones leave with it.
    if (held.size() > 1) return;
    // Released at the next whole multiple of the hold after now.
    const double t = now();
    // With a hold of 0.05 s at t = 1.23: floor(24.6) + 1 = 25, 25 * 0.05 = 1.25, so the delay is
    // 0.02 s. Exactly on a multiple, it waits a whole hold.
    const double delay = (std::floor(t / burst) + 1) * burst - t;
    const std::weak_ptr<State> weak = self;
    release = queue.after(seconds(delay), [weak] {
      if (auto state = weak.lock()) state->releaseHeld();
    });
  }

  void releaseHeld() {
    std::vector<Record> out;
    // Emptied before applying, so that the next record counts as the first again and sets a new
    // timer.
    out.swap(held);
    for (const Record& record : out) apply(record);
  }

  void apply(const Record& record) {
    // Taken after the hold, so the arrival series shows the bursts as the smoother meets them.
    const double t = now();
    const double amount =
        std::hypot(static_cast<double>(record.dx), static_cast<double>(record.dy));
    if (record.phase == 2) arrivedGesture.append(t, amount);
    if (record.momentum == 1 || record.momentum == 2) {
      // Momentum 4 carries a speed instead of a distance, so it is logged and kept out of this
      // series.
      arrivedGlide.append(t, amount);
    } else if (record.momentum == 4) {
      log(formatted("scroll dry run: fling at %.0f points/s, glided here", amount));
    }
    smoother->receive(record.dx, record.dy, record.phase, record.momentum);
  }

  void posted(std::int32_t dx, std::int32_t dy, std::uint8_t phase, std::uint8_t momentum) {
    const double t = now();
    const double amount = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    // Events without distance, such as a bare end marker, are not counted but can still close a
    // series below. Counting comes first, so an end event that does move is part of its own
    // report.
    if (amount > 0) (momentum != 0 ? postedGlide : postedGesture).append(t, amount);
    if (phase == 3) {
      log(reportLine("gesture", arrivedGesture, postedGesture, smoother->window,
                     smoother->smoothing));
      arrivedGesture.clear();
      postedGesture.clear();
    }
    if (momentum == 3) {
      log(reportLine("glide", arrivedGlide, postedGlide, smoother->window, smoother->smoothing));
      arrivedGlide.clear();
      postedGlide.clear();
    }
  }

  Executor& queue;
  const double burst;
  const LogLine log;
  Series arrivedGesture, arrivedGlide, postedGesture, postedGlide;
  // In arrival order; not empty while a release is pending.
  std::vector<Record> held;
  ScopedTimer release;
  std::shared_ptr<ScrollSmoother> smoother;
};

// Times 0, 10, 20, 40 ms with amounts 2, 4, 6, 8 give 20 points in 40 ms, 3 intervals at 75 a
// second, speeds 0.4, 0.6, 0.4 and an unevenness of 0.2 / 0.467 = 0.43.
std::string ScrollDryRun::Series::summary(std::string_view unit) const {
  const std::size_t n = times.size();
  // From 3 entries on there are at least two gaps, which max_element and the trimming below rely
  // on.
  if (n < 3) return std::to_string(n) + " " + std::string(unit);
  const double points = std::accumulate(amounts.begin(), amounts.end(), 0.0);
  const double span = (times[n - 1] - times[0]) * 1000;
  const double rate = static_cast<double>(n - 1) / std::max(1.0, span) * 1000;
  std::vector<double> gaps;
  for (std::size_t i = 0; i + 1 < n; ++i) gaps.push_back((times[i + 1] - times[i]) * 1000);
  std::vector<double> speeds;
  // An entry's distance is divided by the gap before it, so the first amount has no speed. The 0.5
  // ms floor keeps simultaneous entries from dividing by zero.
  for (std::size_t i = 0; i + 1 < n; ++i) speeds.push_back(amounts[i + 1] / std::max(0.5, gaps[i]));
  // Drops a fifth at either end in time order, not by size: of 10 speeds, the first 2 and last 2.
  const std::size_t k = speeds.size() / 5;
  const std::vector<double> trimmed(speeds.begin() + static_cast<std::ptrdiff_t>(k),
                                    speeds.end() - static_cast<std::ptrdiff_t>(k));
  std::vector<double> changes;
  for (std::size_t i = 1; i < trimmed.size(); ++i)
    changes.push_back(std::abs(trimmed[i] - trimmed[i - 1]));
  const double unevenness = mean(changes) / std::max(0.0001, mean(trimmed));
  return formatted(
      "%d %.*s, %.0f points in %.0f ms (%.0f a second), gaps %.1f ± %.1f ms (longest %.0f), "
      "unevenness %.2f",
      static_cast<int>(n), static_cast<int>(unit.size()), unit.data(), points, span, rate,
      mean(gaps), sd(gaps), *std::max_element(gaps.begin(), gaps.end()), unevenness);
}

double ScrollDryRun::Series::sd(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  const double average = mean(values);
  double squares = 0;
  for (double value : values) squares += (value - average) * (value - average);
  return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

std::string ScrollDryRun::reportLine(std::string_view kind, const Series& arrived,
                                     const Series& posted, double window, double smoothing) {
  return "scroll dry run, " + std::string(kind) + ": arrived " + arrived.summary("records") +
         "; posted " + posted.summary("events") + ", " +
         formatted("each record spread over %.0f ms, smoothed over %.0f ms", window * 1000,
                   smoothing * 1000);
}

double ScrollDryRun::burstFrom(const char* value, const LogLine& log) {
  if (value == nullptr) return 0;
  // The environment's value may have white space before the number (the "C" locale's, as strtod
  // skips it), never after it.
  std::string_view text = value;
  // All white space makes the search return npos; the min turns that into the full length, leaving
  // empty text.
  text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size()));
  const std::optional<double> read = parseDouble(text);
  if (!read) return 0;
  const double ms = *read;
  if (!std::isfinite(ms) || ms > kLongestBurstMs) {
    log(formatted(
        "scroll dry run: TESSARANTH_SCROLL_BURST is not a hold of at most %.0f ms; no hold",
        kLongestBurstMs));
    return 0;
  }
  return ms > 0 ? ms / 1000 : 0;
}

ScrollDryRun::ScrollDryRun(std::shared_ptr<Executor> queue, double burst, LogLine log)
    : queue_(std::move(queue)), state_(std::make_shared<State>(*queue_, burst, std::move(log))) {
  // A raw pointer, since State owns the smoother and a shared one in its sink would keep both
  // alive forever.
  State* state = state_.get();
  state_->smoother = ScrollSmoother::make(
      *queue_, [state](std::int32_t dx, std::int32_t dy, std::uint8_t phase,
                       std::uint8_t momentum) { state->posted(dx, dy, phase, momentum); });
}

std::shared_ptr<ScrollDryRun> ScrollDryRun::make() {
  const LogLine log = [](std::string_view line) { Log::info(line); };
  const double burst = burstFrom(std::getenv("TESSARANTH_SCROLL_BURST"), log);
  return std::make_shared<ScrollDryRun>(SerialQueue::make("tessaranth.scroll.dryrun"), burst, log);
}

ScrollDryRun::~ScrollDryRun() {
  // The smoother's timer and a pending release go on the queue that owns them.
  std::shared_ptr<State> state = state_;
  const auto stop = [state] {
    state->release.cancel();
    state->smoother->stop();
  };
  // Waiting with sync() on the queue's own thread would wait for itself, so the stop runs directly
  // there.
  if (queue_->isCurrent()) {
    stop();
  } else {
    queue_->sync(stop);
  }
}

void ScrollDryRun::receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) {
  std::shared_ptr<State> state = state_;
  queue_->async([state, dx, dy, phase, momentum] {
    state->take({dx, dy, phase, momentum}, state);
  });
}

}  // namespace tessaranth
