// The peer's client information and telemetry as the session reads them: any payload gives
// bounded, well-formed values and log lines that stay on one line.

#include <string>

#include "session/client_info.h"
#include "support/fuzz_check.h"
#include "support/fuzz_text.h"
#include "wire/json.h"
#include "wire/log.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing is filtered out beforehand, so the readers below must cope with whatever comes back
  // for an empty or malformed payload.
  const JsonValue object = jsonObject(ByteView(data, size));

  const ClientInfo info = ClientInfo::read(object);
  if (info.name) {
    FUZZ_CHECK(!info.name->empty());
    FUZZ_CHECK(info.name->size() <= kMaxPeerName);
    FUZZ_CHECK(fuzz::isWellFormed(*info.name));
  }
  // Only lower-case hex passes: an id of 32 characters with one 'A' in it would fail here.
  if (info.hostId) {
    FUZZ_CHECK(info.hostId->size() == 32);
    for (char c : *info.hostId) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  // The version is held to a length alone; unlike the name, it may be empty.
  if (info.version) FUZZ_CHECK(info.version->size() <= kMaxPeerName);

  const PipelineStages stages{0.001, 0.002, 0.003, 0.004, 0.005, 7};
  // The same object is read without stage times and then with fixed ones, so both forms of the
  // report meet the same limits.
  for (const auto& withStages : {std::optional<PipelineStages>(), std::optional(stages)}) {
    const TelemetryReport report = TelemetryReport::read(object, withStages);
    FUZZ_CHECK(!report.lines.empty() && report.lines.size() <= 2);
    for (const auto& line : report.lines) {
      // A line feed inside a peer's value would split one report line in two.
      FUZZ_CHECK(line.find('\n') == std::string::npos);
      FUZZ_CHECK(fuzz::isWellFormed(line));
      FUZZ_CHECK(line.size() <= Log::kLineMax);
    }
  }
  return 0;
}
