// The scroll dry run's two outside inputs: TESSARANTH_SCROLL_BURST (the text before the first
// newline) and a peer's scroll records (the rest, 10 bytes each as the session reads them: dx and
// dy as big-endian floats, phase, momentum). The hold is always a finite 0 to 10 s with at most one
// line said; any records, NaN and infinities included, end in bounded, printable report lines.

#include "diagnostics/scroll_dry_run.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fuzz_check.h"
#include "support/manual_queue.h"
#include "wire/log.h"

using namespace tessaranth;

namespace {

float floatAt(const std::uint8_t* bytes) {
  const std::uint32_t bits = static_cast<std::uint32_t>(bytes[0]) << 24 |
                             static_cast<std::uint32_t>(bytes[1]) << 16 |
                             static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string burstText = input.substr(0, newline);
  std::vector<std::string> lines;
  const ScrollDryRun::LogLine log = [&lines](std::string_view line) { lines.emplace_back(line); };

  const double burst = ScrollDryRun::burstFrom(burstText.c_str(), log);
  FUZZ_CHECK(burst >= 0 && burst <= 10);
  FUZZ_CHECK(lines.size() <= 1);
  if (newline == std::string::npos) return 0;

  auto queue = std::make_shared<test::ManualQueue>();
  {
    ScrollDryRun dryRun(queue, burst, log);
    const auto* records = data + newline + 1;
    const std::size_t count = (size - newline - 1) / 10;
    for (std::size_t i = 0; i < count && i < 2000; ++i) {
      const std::uint8_t* record = records + i * 10;
      dryRun.receive(floatAt(record), floatAt(record + 4), record[8], record[9]);
      if (i % 8 == 7) queue->advance(std::chrono::milliseconds(5));
    }
    queue->runUntilIdle();
    queue->advance(std::chrono::seconds(12));
  }
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.size() <= Log::kLineMax);
    FUZZ_CHECK(fuzz::isLogSafe(line));
  }
  return 0;
}
