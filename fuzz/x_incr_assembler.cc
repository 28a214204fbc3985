// The chunks another X client writes for an INCR transfer of the clipboard: the first bytes pick
// the limit and the owner's announced size, then each chunk is a length byte and that many bytes.
// Used as the clipboard does: an announcement past the limit refuses the transfer before any
// chunk, the transfer ends on the first empty chunk or on the first refusal, and a refused
// transfer yields nothing. What is assembled is exactly the chunks given, never more than the
// limit, and a chunk is refused exactly when it would go past the limit.

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/x_clipboard.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  // A small limit, or none at all (the largest size), so both sides of the check are reached.
  const std::uint16_t chosen = input.u16();
  const std::size_t maxBytes =
      chosen == 0xFFFF ? std::numeric_limits<std::size_t>::max() : std::size_t{chosen} % 4096;

  XIncrAssembler assembler(maxBytes);
  const std::uint16_t announced = input.u16();
  const XIncrAssembler::Step opening = assembler.announce(announced);
  FUZZ_CHECK(opening != XIncrAssembler::Step::done);
  FUZZ_CHECK((opening == XIncrAssembler::Step::tooLarge) == (announced > maxBytes));
  if (opening == XIncrAssembler::Step::tooLarge) return 0;
  std::vector<std::uint8_t> expected;
  std::optional<std::vector<std::uint8_t>> result;
  bool ended = false;
  while (!ended) {
    const std::uint8_t length = input.u8();
    const ByteView chunk = input.bytes(length);
    // At the end of the input the owner writes the empty chunk that ends the transfer.
    const XIncrAssembler::Step step = assembler.add(chunk.data(), chunk.size());
    switch (step) {
      case XIncrAssembler::Step::done:
        FUZZ_CHECK(chunk.empty());
        result = assembler.take();
        ended = true;
        break;
      case XIncrAssembler::Step::tooLarge:
        FUZZ_CHECK(!chunk.empty());
        FUZZ_CHECK(expected.size() + chunk.size() > maxBytes);
        ended = true;  // the clipboard gives the caller nothing
        break;
      case XIncrAssembler::Step::more:
        FUZZ_CHECK(!chunk.empty());
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        FUZZ_CHECK(expected.size() <= maxBytes);
        break;
    }
  }
  if (result) {
    FUZZ_CHECK(result->size() <= maxBytes);
    FUZZ_CHECK(*result == expected);
  }
  return 0;
}
