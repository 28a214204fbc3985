// The scroll smoother group on the host's smoother and on broken ones. The group runs in real
// time, so only the counting and order cases are required of the real smoother here (the timing
// ones are the benchmark's); the broken smoothers fail their cases whatever the machine's load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "selftest/scroll_smoother_self_test.h"
#include "support/recorded_checks.h"

namespace tessaranth::test {
namespace {

using namespace ScrollSmootherSelfTest;

// The real smoother behind a filter that may answer a record itself.
class Filtered final : public SmootherUnderTest {
 public:
  using Filter = std::function<bool(float dy, std::uint8_t phase, std::uint8_t momentum,
                                    const ScrollSmoother::Sink& post)>;
  Filtered(Executor& queue, ScrollSmoother::Sink post, Filter filter)
      : post_(post),
        real_(ScrollSmoother::make(queue, std::move(post))),
        filter_(std::move(filter)) {}
  void receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) override {
    if (filter_ && filter_(dy, phase, momentum, post_)) return;
    real_->receive(dx, dy, phase, momentum);
  }
  void finish() override { real_->stop(); }

 private:
  ScrollSmoother::Sink post_;
  std::shared_ptr<ScrollSmoother> real_;
  Filter filter_;
};

SmootherFactory filtered(Filtered::Filter filter) {
  return
      [filter](Executor& queue, ScrollSmoother::Sink post) -> std::unique_ptr<SmootherUnderTest> {
        return std::make_unique<Filtered>(queue, std::move(post), filter);
      };
}

// Posts every record as it comes, whole points with the fraction carried, phases as they are.
class AtOnce final : public SmootherUnderTest {
 public:
  explicit AtOnce(ScrollSmoother::Sink post) : post_(std::move(post)) {}
  void receive(float, float dy, std::uint8_t phase, std::uint8_t momentum) override {
    carry_ += dy;
    const double whole = std::trunc(carry_);
    carry_ -= whole;
    post_(0, static_cast<std::int32_t>(whole), phase, momentum);
  }
  void finish() override {}

 private:
  ScrollSmoother::Sink post_;
  double carry_ = 0;
};

const std::vector<std::string> kOrderAndCounting = {
    "scroll: began first",
    "scroll: every point of the gesture posted (144 of 144)",
    "scroll: ended last",
    "scroll: the glide starts after the gesture ended",
    "scroll: the touch that stopped it is a gesture of its own",
    "scroll: an older phone's momentum follows the gesture's end, every point kept (40 + 51)",
    "scroll: wheel notches at once, fractions carried",
};

RecordedChecks runWith(const SmootherFactory& make) {
  RecordedChecks checks;
  ScrollSmootherSelfTest::run(checks.check(), make);
  return checks;
}

std::string labelStarting(const RecordedChecks& checks, const std::string& prefix) {
  for (const auto& one : checks.cases) {
    if (one.label.starts_with(prefix)) return one.label;
  }
  return {};
}
bool passedStarting(const RecordedChecks& checks, const std::string& prefix) {
  for (const auto& one : checks.cases) {
    if (one.label.starts_with(prefix)) return one.ok;
  }
  return false;
}

TEST(ScrollSmootherChecksTest, TheHostSmootherKeepsEveryPointInOrder) {
  const RecordedChecks checks = runWith(product());
  ASSERT_EQ(checks.cases.size(), 11u);
  for (const std::string& label : kOrderAndCounting)
    EXPECT_TRUE(checks.passed(label)) << label << "\n" << ::testing::PrintToString(checks.labels());
  EXPECT_TRUE(passedStarting(checks, "scroll: a fling glides as macOS momentum, begin to end ("));
}

TEST(ScrollSmootherChecksTest, PostingAtOnceFailsTheTickCaseOnly) {
  const RecordedChecks checks = runWith([](Executor&, ScrollSmoother::Sink post) {
    return std::unique_ptr<SmootherUnderTest>(std::make_unique<AtOnce>(std::move(post)));
  });
  const std::string tick = labelStarting(checks, "scroll: events every tick, not in bursts (");
  EXPECT_FALSE(passedStarting(checks, "scroll: events every tick, not in bursts ("));
  // Bursts 33 ms apart: the longest gap is at least that.
  int longest = 0;
  ASSERT_EQ(std::sscanf(tick.c_str(), "scroll: events every tick, not in bursts (longest gap %d",
                        &longest),
            1)
      << tick;
  EXPECT_GE(longest, 30) << tick;
  EXPECT_TRUE(checks.passed("scroll: even steps (unevenness 0.00; the records came 4 at once)"));
  EXPECT_TRUE(checks.passed("scroll: every point of the gesture posted (144 of 144)"));
  EXPECT_TRUE(checks.passed("scroll: wheel notches at once, fractions carried"));
}

TEST(ScrollSmootherChecksTest, BrokenSmoothersFailTheirCases) {
  struct Case {
    const char* what;
    Filtered::Filter filter;
    std::vector<std::string> failed;  // among the cases that count or order
  };
  const std::vector<Case> cases = {
      {"a lost fraction",
       [](float dy, std::uint8_t phase, std::uint8_t momentum, const ScrollSmoother::Sink& post) {
         if (phase != 0 || momentum != 0) return false;
         post(0, static_cast<std::int32_t>(dy), 0, 0);
         return true;
       },
       {"scroll: wheel notches at once, fractions carried"}},
      {"posting nothing",
       [](float, std::uint8_t, std::uint8_t, const ScrollSmoother::Sink&) { return true; },
       {"scroll: began first", "scroll: every point of the gesture posted (0 of 144)",
        "scroll: events every tick, not in bursts (longest gap 0 ms)", "scroll: ended last",
        "scroll: a fling glides as macOS momentum, begin to end (0 events)",
        "scroll: the glide starts after the gesture ended",
        "scroll: 0.3 s of a 900 points/s glide went 0 points",
        "scroll: the touch that stopped it is a gesture of its own",
        "scroll: an older phone's momentum follows the gesture's end, every point kept (0 + 0)",
        "scroll: wheel notches at once, fractions carried"}},
      {"no glide",
       [](float, std::uint8_t, std::uint8_t momentum, const ScrollSmoother::Sink&) {
         return momentum == 4;
       },
       {"scroll: a fling glides as macOS momentum, begin to end (0 events)",
        "scroll: the glide starts after the gesture ended",
        "scroll: 0.3 s of a 900 points/s glide went 0 points"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordedChecks checks = runWith(filtered(c.filter));
    ASSERT_EQ(checks.cases.size(), 11u);
    // Every case the break pins fails. The other cases of a smoother that is real apart from the
    // break run in real time and may miss on a loaded machine, so they are not required here.
    const std::vector<std::string> failed = checks.failed();
    for (const std::string& label : c.failed) {
      EXPECT_NE(std::find(failed.begin(), failed.end(), label), failed.end())
          << label << "\n"
          << ::testing::PrintToString(checks.labels());
    }
  }
  // With nothing posted no case depends on time: exactly the ten fail, and the unevenness is 0
  // over the divisor 0.01, a pass.
  const RecordedChecks nothing = runWith(filtered(
      [](float, std::uint8_t, std::uint8_t, const ScrollSmoother::Sink&) { return true; }));
  EXPECT_EQ(nothing.failed(), cases[1].failed);
  EXPECT_TRUE(nothing.passed("scroll: even steps (unevenness 0.00; the records came 4 at once)"));
}

}  // namespace
}  // namespace tessaranth::test
