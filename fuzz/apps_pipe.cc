// The reads of the apps test command pipe, which any process of this user can write: each read of
// at most 1024 bytes yields app names that are non-empty, well-formed UTF-8, of one line, and
// without spaces or tabs at their ends.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/apps_test_commands.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "wire/utf8.h"

using namespace tessaranth;

namespace {

bool wellFormed(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8::sequenceLength(text.substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  // One byte picks the size of every read, from 1 byte to the pipe's read limit.
  const std::size_t chunk = std::min<std::size_t>(1 + static_cast<std::size_t>(input.u8()) * 5,
                                                  AppsTestCommands::kReadLimit);
  while (!input.empty()) {
    const ByteView bytes = input.bytes(chunk);
    for (const auto& name : AppsTestCommands::seenNames(bytes)) {
      FUZZ_CHECK(!name.empty());
      FUZZ_CHECK(wellFormed(name));
      FUZZ_CHECK(name.find('\n') == std::string::npos);
      FUZZ_CHECK(name.front() != ' ' && name.front() != '\t');
      FUZZ_CHECK(name.back() != ' ' && name.back() != '\t');
      // Every byte becomes at most the three bytes of U+FFFD.
      FUZZ_CHECK(name.size() <= 3 * bytes.size());
    }
  }
  return 0;
}
