// The reads of the apps test command pipe, which any process of this user can write: each read of
// at most 1024 bytes yields app names that are non-empty, well-formed UTF-8, of one line, and
// without spaces or tabs at their ends.

#include <algorithm>
#include <cstdint>
#include <string>

#include "services/apps_test_commands.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/fuzz_text.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  // One byte picks the size of every read, from 1 byte to the pipe's read limit.
  const std::size_t chunk = std::min<std::size_t>(1 + static_cast<std::size_t>(input.u8()) * 5,
                                                  AppsTestCommands::kReadLimit);
  while (!input.empty()) {
    const ByteView bytes = input.bytes(chunk);
    for (const auto& name : AppsTestCommands::seenNames(bytes)) {
      fuzz::checkPipeLine(name);
      // Every byte becomes at most the three bytes of U+FFFD.
      FUZZ_CHECK(name.size() <= 3 * bytes.size());
    }
  }
  return 0;
}
