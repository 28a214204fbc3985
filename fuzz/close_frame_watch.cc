// The bytes a relay sends below the WebSocket layer, from the upgrade's response on, as the
// close-frame watch sees them: the first byte says how many cut positions follow (two bytes
// each), the rest is the stream. It is read once whole and once cut at those positions; the
// bytes handed on and the code remembered do not depend on the cuts, and the only byte ever
// changed is the low byte of code 1014 (0xF6 to 0xE8), which is then remembered.

#include "wire/close_frame_watch.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t cutCount = input.u8() % 16;
  std::vector<std::size_t> cuts;
  for (std::uint8_t i = 0; i < cutCount; ++i) cuts.push_back(input.u16());
  const ByteView stream = input.rest();
  const std::vector<std::uint8_t> original(stream.begin(), stream.end());

  std::vector<std::uint8_t> whole = original;
  CloseFrameWatch wholeWatch;
  wholeWatch.bytesRead(whole.data(), whole.size());
  const std::optional<std::uint16_t> wholeCode = wholeWatch.takeReplacedCode();
  FUZZ_CHECK(!wholeWatch.takeReplacedCode());

  bool changed = false;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (whole[i] == original[i]) continue;
    FUZZ_CHECK(original[i] == 0xF6 && whole[i] == 0xE8);
    FUZZ_CHECK(i > 0 && original[i - 1] == 0x03);
    changed = true;
  }
  FUZZ_CHECK(changed == (wholeCode == std::uint16_t{1014}));
  FUZZ_CHECK(!wholeCode || *wholeCode == 1014);

  // The same stream in pieces (empty reads included), the code taken after each read.
  for (std::size_t& cut : cuts) cut %= original.size() + 1;
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(original.size());
  std::vector<std::uint8_t> pieces = original;
  CloseFrameWatch pieceWatch;
  std::optional<std::uint16_t> pieceCode;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    pieceWatch.bytesRead(pieces.data() + at, cut - at);
    if (auto code = pieceWatch.takeReplacedCode()) pieceCode = code;
    at = cut;
  }
  FUZZ_CHECK(pieces == whole);
  FUZZ_CHECK(pieceCode == wholeCode);
  return 0;
}
