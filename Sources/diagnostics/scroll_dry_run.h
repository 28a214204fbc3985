#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "session/host_services.h"

namespace tessaranth {

class ScrollSmoother;

// Measures how the host's scroll smoother re-times a peer's scrolls on a real link without
// posting anything: in no-input mode with verbose logging, the session hands every scroll record
// here. Records go through a smoother of its own whose sink only records the events; at the end
// of each gesture and of each glide one line sets the records' arrival beside the events' pacing.
// An optional hold (TESSARANTH_SCROLL_BURST, in ms) lets records through only at whole multiples
// of it on the monotonic clock, so that they reach the smoother in bursts.
//
// All state lives on its queue ("tessaranth.scroll.dryrun" in the product); receive() only posts
// there. Time comes from the queue's clock, in seconds.
class ScrollDryRun final : public ScrollDryRunPort {
 public:
  using LogLine = std::function<void(std::string_view line)>;

  // Parallel lists of moments (seconds) and distances (points), appended in pairs.
  struct Series {
    std::vector<double> times;
    std::vector<double> amounts;

    void append(double t, double amount) {
      times.push_back(t);
      amounts.push_back(amount);
    }
    void clear() {
      times.clear();
      amounts.clear();
    }
    // "<n> <unit>" under 3 entries; else the count, points, span, rate, gaps and unevenness.
    std::string summary(std::string_view unit) const;
    // The sample standard deviation; 0 for fewer than 2 values.
    static double sd(const std::vector<double>& values);
  };

  // The hold in seconds for a TESSARANTH_SCROLL_BURST value (nullptr: absent): a decimal number
  // of milliseconds read in the "C" locale, the whole text; 0 (no hold) for nothing, text that
  // is no number, 0 or less. A value that is not finite or above 10,000 ms would hold records
  // for good or nearly so: no hold either, said once through `log`.
  static double burstFrom(const char* value, const LogLine& log);

  // `burst` in seconds (0: no hold).
  ScrollDryRun(std::shared_ptr<Executor> queue, double burst, LogLine log);
  // On its own queue, with TESSARANTH_SCROLL_BURST read now and lines through Log::info.
  static std::shared_ptr<ScrollDryRun> make();
  ~ScrollDryRun() override;
  ScrollDryRun(const ScrollDryRun&) = delete;
  ScrollDryRun& operator=(const ScrollDryRun&) = delete;

  // Any thread; returns at once.
  void receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) override;

  // The report line of one gesture or glide ("gesture", "glide").
  static std::string reportLine(std::string_view kind, const Series& arrived, const Series& posted,
                                double window, double smoothing);

 private:
  struct State;

  std::shared_ptr<Executor> queue_;
  std::shared_ptr<State> state_;
};

}  // namespace tessaranth
