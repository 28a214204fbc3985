// A typed pairing code: whatever the user (or a pasted link) gives, the normalised code holds
// only symbols of the alphabet, and normalising it again changes nothing.

#include <string>

#include "support/fuzz_check.h"
#include "wire/pairing_code.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string typed(reinterpret_cast<const char*>(data), size);
  const std::string code = PairingCode::normalize(typed);
  for (char c : code) FUZZ_CHECK(PairingCode::alphabet.find(c) != std::string_view::npos);
  FUZZ_CHECK(PairingCode::normalize(code) == code);
  return 0;
}
