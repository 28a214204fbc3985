// The custom-command reader cold against its floor: a plain loop that opens, reads and closes the
// same command and skill files, in the same run.
//
// Prints `ratio commands-cold <plain loop's time ÷ the reader's>`: 1 means listing, confinement
// checks and parsing cost nothing beyond the reads. Each reader is new, so nothing comes from its
// cache. Reader and loop run in turn and the median of the ratios is printed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "report.h"
#include "stats/agent_commands_reader.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

// 150 user commands and 20 project skills, with front matter and a body like real ones.
struct Tree {
  Tree() {
    for (int i = 0; i < 150; ++i) {
      const auto path = ".claude/commands/" + std::string(i % 3 == 0 ? "group/" : "") + "cmd" +
                        std::to_string(i) + ".md";
      temp.write("home/" + path, "---\ndescription: Command number " + std::to_string(i) +
                                     "\nargument-hint: [name]\n---\n" + std::string(600, 'x'));
      files.push_back((temp / ("home/" + path)).string());
    }
    for (int i = 0; i < 20; ++i) {
      const auto path = "project/.claude/skills/skill" + std::to_string(i) + "/SKILL.md";
      temp.write(path, "---\nname: skill" + std::to_string(i) +
                           "\ndescription: >\n  A skill\n  over two lines\n---\n" +
                           std::string(2000, 'y'));
      files.push_back((temp / path).string());
    }
  }
  test::TempFolder temp;
  std::vector<std::string> files;
};

std::size_t cold(const Tree& tree) {
  AgentCommandsReader reader((tree.temp / "home").string(), Clock::system());
  return reader.commands("claude-code", (tree.temp / "project").string()).size();
}

std::size_t plainLoop(const Tree& tree) {
  std::size_t bytes = 0;
  char buffer[4096];
  for (const auto& file : tree.files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const auto count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) bytes += static_cast<std::size_t>(count);
    ::close(fd);
  }
  return bytes;
}

template <typename Run>
double secondsFor(const Run& run) {
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(run());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double interleavedRatio(const Tree& tree) {
  const auto ours = [&] { return cold(tree); };
  const auto plain = [&] { return plainLoop(tree); };
  secondsFor(ours);
  secondsFor(plain);
  std::vector<double> ratios;
  for (int round = 0; round < 51; ++round) {
    const bool oursFirst = round % 2 == 0;
    const double first = oursFirst ? secondsFor(ours) : secondsFor(plain);
    const double second = oursFirst ? secondsFor(plain) : secondsFor(ours);
    ratios.push_back(oursFirst ? second / first : first / second);
  }
  return bench::median(ratios);
}

void BM_CommandsCold(benchmark::State& state) {
  const Tree tree;
  for (auto _ : state) benchmark::DoNotOptimize(cold(tree));
}
BENCHMARK(BM_CommandsCold);

void BM_PlainLoop(benchmark::State& state) {
  const Tree tree;
  for (auto _ : state) benchmark::DoNotOptimize(plainLoop(tree));
}
BENCHMARK(BM_PlainLoop);

}  // namespace
}  // namespace tessaranth

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  const tessaranth::Tree tree;
  std::printf("ratio commands-cold %.3f\n", tessaranth::interleavedRatio(tree));
  return 0;
}
