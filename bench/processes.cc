// The process snapshot against its floor: a plain loop that reads every /proc/<pid>/stat once
// and parses nothing, on this machine's real process list, in the same run.
//
// Prints `ratio process-snapshot <plain loop's time ÷ the snapshot's>`: 1 means the parsing and
// indexing cost nothing beyond the reads. Snapshots and loops run in turn, so that a busy machine
// slows both alike; the median of the ratios is printed.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "stats/process_table.h"

namespace tessaranth {
namespace {

// Every numeric entry of /proc, its stat file opened by its whole path, read and closed.
std::size_t plainLoop() {
  std::size_t bytes = 0;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return 0;
  char path[64];
  char buffer[4096];
  while (const dirent* item = ::readdir(dir)) {
    if (item->d_name[0] < '0' || item->d_name[0] > '9') continue;
    const int written = std::snprintf(path, sizeof path, "/proc/%s/stat", item->d_name);
    if (written <= 0 || static_cast<std::size_t>(written) >= sizeof path) continue;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const auto count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) bytes += static_cast<std::size_t>(count);
    ::close(fd);
  }
  ::closedir(dir);
  return bytes;
}

std::size_t snapshot() { return ProcessTable::snapshot().byPid().size(); }

double secondsFor(std::size_t (*run)()) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(run());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double interleavedRatio() {
  secondsFor(snapshot);
  secondsFor(plainLoop);
  std::vector<double> ratios;
  for (int round = 0; round < 101; ++round) {
    double ours = 0;
    double plain = 0;
    if (round % 2 == 0) {
      ours = secondsFor(snapshot);
      plain = secondsFor(plainLoop);
    } else {
      plain = secondsFor(plainLoop);
      ours = secondsFor(snapshot);
    }
    ratios.push_back(plain / ours);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

void BM_Snapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(snapshot());
  state.counters["processes"] = static_cast<double>(ProcessTable::snapshot().byPid().size());
}
BENCHMARK(BM_Snapshot);

void BM_PlainLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plainLoop());
}
BENCHMARK(BM_PlainLoop);

}  // namespace
}  // namespace tessaranth

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  std::printf("ratio process-snapshot %.3f\n", tessaranth::interleavedRatio());
  return 0;
}
