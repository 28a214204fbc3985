// The bytes a debug command pipe receives, in writes of any size: every command that comes out is
// non-empty, well-formed UTF-8 without a line feed or space at its ends, no longer than a
// decoded line can be, and the part of a line held back never grows past the limit.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/command_pipe.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/fuzz_text.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  // One byte picks the size of every write, from 1 byte to 64 KiB.
  const std::size_t chunk = 1 + static_cast<std::size_t>(input.u8()) * 257;
  CommandPipe::Lines lines;
  while (!input.empty()) {
    const ByteView bytes = input.bytes(chunk);
    lines.append(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        [](std::string line) {
          fuzz::checkPipeLine(line);
          // Every byte of a line becomes at most the three bytes of U+FFFD.
          FUZZ_CHECK(line.size() <= 3 * CommandPipe::kLineMax);
        },
        [] {});
    FUZZ_CHECK(lines.pending() <= CommandPipe::kLineMax);
  }
  return 0;
}
