// A connection's bytes on the instance socket as the running instance reads them: any bytes give
// a request or a refusal without harm, a request's line reads back as itself, and a request never
// comes from more than 4 KiB or from bytes with a control character before the end.

#include "app/instance_request.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>

#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The input as a link a second start sends: it reads back as itself, or is not sent.
  if (const auto written = InstanceRequest::url(bytes).line()) {
    const auto back = InstanceRequest::parse(*written);
    FUZZ_CHECK(std::holds_alternative<InstanceRequest>(back));
    FUZZ_CHECK(std::get<InstanceRequest>(back) == InstanceRequest::url(bytes));
  }

  const auto parsed = InstanceRequest::parse(bytes);
  if (const auto* refusal = std::get_if<InstanceRequest::Refusal>(&parsed)) {
    FUZZ_CHECK(fuzz::isLogSafe(InstanceRequest::describe(*refusal)));
    return 0;
  }
  const auto& request = std::get<InstanceRequest>(parsed);
  FUZZ_CHECK(size <= InstanceRequest::kMaxLine);
  const auto line = request.line();
  FUZZ_CHECK(line.has_value());
  FUZZ_CHECK(*line == bytes);
  FUZZ_CHECK(std::count(bytes.begin(), bytes.end(), '\n') == 1);
  if (request.kind == InstanceRequest::Kind::url) FUZZ_CHECK(!request.link.empty());
  return 0;
}
