#pragma once

// The figures every benchmark prints, in one format:
//   ratio <name> <ours ÷ reference>      (above 1: ours is faster)
//   latency <name> <median ms> <p95 ms>
//   memory <name> <bytes>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace tessaranth::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline void printLatency(const char* name, std::vector<double> millis) {
  std::sort(millis.begin(), millis.end());
  std::printf("latency %s %.4f %.4f\n", name, millis[millis.size() / 2],
              millis[millis.size() * 95 / 100]);
  std::fflush(stdout);
}

inline void printMemory(const char* name, long long bytes) {
  std::printf("memory %s %lld\n", name, bytes);
  std::fflush(stdout);
}

// Runs both sides `rounds` times in alternation (after one warm-up each) and prints the ratio of
// the median rates. Each run returns a rate, in bytes per second.
inline void compareRates(const char* name, const char* oursLabel, const char* referenceLabel,
                         const std::function<double(bool warmUp)>& ours,
                         const std::function<double(bool warmUp)>& reference, int rounds) {
  reference(true);
  ours(true);
  std::vector<double> referenceRates, ourRates;
  for (int i = 0; i < rounds; ++i) {
    referenceRates.push_back(reference(false));
    ourRates.push_back(ours(false));
  }
  const double referenceRate = median(referenceRates);
  const double ourRate = median(ourRates);
  std::fprintf(stderr, "%s: %s %.1f MB/s, %s %.1f MB/s\n", name, oursLabel, ourRate / 1e6,
               referenceLabel, referenceRate / 1e6);
  std::printf("ratio %s %.3f\n", name, ourRate / referenceRate);
  std::fflush(stdout);
}

// Like compareRates, but each round's reference run and ours form a pair, run back to back, and
// the ratio is the median of the rounds' own ratios: a slower or faster minute of the machine
// moves both runs of a round, not the ratio. Prints the rounds' ratios (stderr) and their spread
// (a note), so that a figure from a noisy run can be told from a stable one.
inline void comparePairedRates(const char* name, const char* oursLabel, const char* referenceLabel,
                               const std::function<double(bool warmUp)>& ours,
                               const std::function<double(bool warmUp)>& reference, int rounds) {
  reference(true);
  ours(true);
  std::vector<double> referenceRates, ourRates, ratios;
  for (int i = 0; i < rounds; ++i) {
    referenceRates.push_back(reference(false));
    ourRates.push_back(ours(false));
    ratios.push_back(ourRates.back() / referenceRates.back());
  }
  std::fprintf(stderr, "%s: %s %.1f MB/s, %s %.1f MB/s (medians); rounds' ratios:", name, oursLabel,
               median(ourRates) / 1e6, referenceLabel, median(referenceRates) / 1e6);
  for (double ratio : ratios) std::fprintf(stderr, " %.3f", ratio);
  std::fprintf(stderr, "\n");
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("ratio %s %.3f\n", name, median(ratios));
  std::printf(
      "note: %s: the median of %d rounds' ratios (%s ÷ %s run back to back), from %.3f to "
      "%.3f\n",
      name, rounds, oursLabel, referenceLabel, *low, *high);
  std::fflush(stdout);
}

}  // namespace tessaranth::bench
