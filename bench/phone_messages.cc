// Reading a phone video frame against copying its bytes once: the reader takes the header and a
// view of the access unit, so it should never cost more than one memcpy of the payload.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "phone/phone_msg.h"
#include "report.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 200 * 1024;

Bytes framePayload() {
  PhoneVideoFrame frame;
  frame.id = 7;
  frame.isKey = true;
  frame.ptsMicros = 123456789;
  Bytes unit(kPayload - 13, 0x5A);
  frame.data = unit;
  return frame.encoded();
}

template <typename Run>
double rate(std::size_t rounds, Run run) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < rounds; ++i) run();
  const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(rounds * kPayload) / elapsed;
}

void compare() {
  const Bytes payload = framePayload();
  Bytes copy(payload.size());
  constexpr std::size_t kRounds = 20'000;
  bench::compareRates(
      "phone-frame-read", "read", "memcpy",
      [&](bool warmUp) {
        return rate(warmUp ? kRounds / 10 : kRounds, [&] {
          benchmark::DoNotOptimize(payload.data());
          PhoneVideoFrame frame = PhoneVideoFrame::read(payload);
          benchmark::DoNotOptimize(frame);
          benchmark::ClobberMemory();
        });
      },
      [&](bool warmUp) {
        return rate(warmUp ? kRounds / 10 : kRounds, [&] {
          benchmark::DoNotOptimize(payload.data());
          std::memcpy(copy.data(), payload.data(), payload.size());
          benchmark::DoNotOptimize(copy.data());
          benchmark::ClobberMemory();
        });
      },
      7);
}

}  // namespace
}  // namespace tessaranth

int main() {
  tessaranth::compare();
  return 0;
}
