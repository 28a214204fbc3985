// The byte reader under every payload decoder: any sequence of reads over any payload either
// returns the whole field and advances, or throws WireError::truncated and stays put.

#include "wire/byte_reader.h"

#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "wire/wire_error.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t opCount = input.u8();
  Bytes ops;
  // At most 31 operations are taken off the front first, so that everything after them is the
  // payload.
  for (std::uint8_t i = 0; i < opCount % 32; ++i) ops.push_back(input.u8());
  const Bytes payload(input.rest().begin(), input.rest().end());
  ByteReader reader(payload);
  for (std::uint8_t op : ops) {
    const std::size_t before = reader.position();
    // Set before each read, so that the handler below knows how many bytes a throwing read asked
    // for.
    std::size_t wanted = 0;
    try {
      switch (op % 7) {
        case 0:
          wanted = 1;
          reader.u8();
          break;
        case 1:
          wanted = 2;
          reader.u16();
          break;
        case 2:
          wanted = 4;
          reader.u32();
          break;
        case 3:
          wanted = 4;
          reader.f32();
          break;
        case 4:
          // Widths run from 0 to 8: op 67 gives 67 % 7 = 4 and 67 >> 3 = 8, an eight-byte integer.
          wanted = (op >> 3) % 9;
          reader.uint(wanted);
          break;
        case 5: {
          wanted = op >> 3;
          FUZZ_CHECK(reader.bytes(wanted).size() == wanted);
          break;
        }
        default: {
          // Taken before rest(), which must move the position to the end.
          const std::size_t remaining = reader.remaining();
          FUZZ_CHECK(reader.rest().size() == remaining);
          wanted = remaining;
          break;
        }
      }
      FUZZ_CHECK(reader.position() == before + wanted);
    } catch (const WireError& error) {
      FUZZ_CHECK(error.kind() == WireError::Kind::truncated);
      FUZZ_CHECK(reader.position() == before);
      // A throw is right only when the field passes the end: four bytes at position 0 of a
      // three-byte payload, but never a zero-length read.
      FUZZ_CHECK(before + wanted > payload.size());
    }
    FUZZ_CHECK(reader.position() <= payload.size());
  }
  return 0;
}
