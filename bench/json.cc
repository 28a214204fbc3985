// A windows request whose "have" holds a million pairs (17.8 MB), read the way the windows
// service reads it (the payload parsed, then its pairs taken), against the same bytes only
// checked to be JSON with nothing built: the reader should cost no more than twice the check.
//
// Prints `latency json-big-request <median ms> <p95 ms>` and `latency json-skip <median ms>
// <p95 ms>`, then `ratio json-big-request <skip ÷ request>` (above 0.5: within twice).

#include "wire/json.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "report.h"
#include "services/windows_msg.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPairs = 1'000'000;
constexpr int kRounds = 7;

Bytes bigRequest() {
  std::string text = R"({"v":1,"have":[)";
  for (int i = 0; i < kPairs; ++i) {
    if (i > 0) text += ',';
    text += '[' + std::to_string(1'000'000 + i) + ',' + std::to_string(100'000 + i) + ']';
  }
  text += "]}";
  return bytesOf(text);
}

template <typename Run>
double millis(Run run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void compare() {
  const Bytes payload = bigRequest();
  std::fprintf(stderr, "json-big-request: %.1f MB\n", payload.size() / 1e6);
  std::size_t kept = 0;
  bool valid = true;
  auto request = [&] {
    const JsonValue object = jsonObject(payload);
    kept += WindowRequest::have(object).size();
  };
  auto skip = [&] { valid = valid && JsonValue::accept(payload.begin(), payload.end()); };
  request();
  skip();
  std::vector<double> requests, skips;
  for (int i = 0; i < kRounds; ++i) {
    requests.push_back(millis(request));
    skips.push_back(millis(skip));
  }
  if (!valid || kept != (kRounds + 1) * WindowRequest::kHaveLimit) {
    std::fprintf(stderr, "json-big-request: the request did not read as expected\n");
  }
  bench::printLatency("json-big-request", requests);
  bench::printLatency("json-skip", skips);
  std::printf("ratio json-big-request %.3f\n", bench::median(skips) / bench::median(requests));
  std::fflush(stdout);
}

}  // namespace
}  // namespace tessaranth

int main() {
  tessaranth::compare();
  return 0;
}
