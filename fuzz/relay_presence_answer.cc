// The relay's answer to a presence query: a status (the first two bytes, big-endian) and a body.
// Any answer reads as online, offline or nothing, and only a 200 answer says anything.

#include <string_view>

#include "support/fuzz_check.h"
#include "wire/relay_presence.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned status = static_cast<unsigned>(data[0]) << 8 | data[1];
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto online = RelayPresence::readAnswer(status, body);
  if (status != 200 || body.empty()) FUZZ_CHECK(!online);
  // Reading is a pure function of the answer.
  FUZZ_CHECK(RelayPresence::readAnswer(status, body) == online);
  return 0;
}
