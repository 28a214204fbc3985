// Key injection on the test display: from a key record handed to the input injector (queued
// onto its own queue, as a session does) to the XTest call returning.
//
// Prints `latency key-inject <median ms> <p95 ms>`. Needs the test display's folder in
// TESSARANTH_TEST_XVFB_DIR (scripts/run-bench.sh starts the server and sets it).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/xtest_event_sink.h"
#include "report.h"
#include "session/input_injector.h"
#include "support/test_display.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;

// Forwards to the XTest sink and notes when the last key call returned.
class TimingSink final : public EventSink {
 public:
  explicit TimingSink(std::unique_ptr<EventSink> inner) : inner_(std::move(inner)) {}

  void motion(int x, int y) override { inner_->motion(x, y); }
  void button(std::uint8_t button, bool down) override { inner_->button(button, down); }
  void key(XKeycode keycode, bool down) override {
    inner_->key(keycode, down);
    keyReturned_.store(Clock::now().time_since_epoch().count());
  }
  std::optional<KeyStroke> strokeFor(char32_t c) override { return inner_->strokeFor(c); }
  void restoreSpareKeys() override { inner_->restoreSpareKeys(); }
  void stopAndRelease(const std::vector<XKeycode>& taps, Duration wait) override {
    inner_->stopAndRelease(taps, wait);
  }
  std::optional<PointerLocation> pointer() override { return inner_->pointer(); }
  std::vector<Monitor> monitors() override { return inner_->monitors(); }

  Clock::time_point keyReturned() const {
    return Clock::time_point(Clock::duration(keyReturned_.load()));
  }

 private:
  std::unique_ptr<EventSink> inner_;
  std::atomic<Clock::rep> keyReturned_{0};
};

struct Bench {
  std::shared_ptr<InputInjector> injector;
  TimingSink* sink = nullptr;
};

Bench& fixture() {
  static Bench instance = [] {
    auto opened = XConnection::open(test::testDisplay());
    if (auto* failure = std::get_if<XUnavailable>(&opened)) {
      throw std::runtime_error(failure->message());
    }
    auto xtest = XTestEventSink::create(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
    if (auto* failure = std::get_if<XUnavailable>(&xtest)) {
      throw std::runtime_error(failure->message());
    }
    auto timing =
        std::make_unique<TimingSink>(std::move(std::get<std::unique_ptr<XTestEventSink>>(xtest)));
    Bench b;
    b.sink = timing.get();
    b.injector = InputInjector::make(std::move(timing));
    return b;
  }();
  return instance;
}

// One key record, press or release, as the session hands it over; the time until XTest returned.
Clock::duration injectOnce(bool down) {
  auto& b = fixture();
  auto handed = Clock::now();
  b.injector->queue().async([injector = b.injector, down] { injector->key(0, down, 0, false); });
  b.injector->queue().sync([] {});
  return b.sink->keyReturned() - handed;
}

void BM_KeyInject(benchmark::State& state) {
  bool down = true;
  for (auto _ : state) {
    state.SetIterationTime(std::chrono::duration<double>(injectOnce(down)).count());
    down = !down;
  }
}
BENCHMARK(BM_KeyInject)->UseManualTime();

void printLatency() {
  constexpr int kRecords = 2000;
  std::vector<double> millis;
  millis.reserve(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    millis.push_back(std::chrono::duration<double, std::milli>(injectOnce(i % 2 == 0)).count());
  }
  bench::printLatency("key-inject", std::move(millis));
}

}  // namespace
}  // namespace tessaranth

int main(int argc, char** argv) {
  try {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tessaranth::printLatency();
    // Leave no key down on the test display.
    auto& b = tessaranth::fixture();
    b.injector->queue().sync([injector = b.injector] { injector->releaseAll(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_input: %s\n", e.what());
    return 1;
  }
  return 0;
}
