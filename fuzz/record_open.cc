// Opening sealed records: any record either opens or throws (WireError::truncated for a short
// one, CryptoError for a tag that does not verify); a sealed record opens to its plaintext.

#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "wire/crypto.h"
#include "wire/record_cipher.h"
#include "wire/wire_error.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes key(32, 0x42);
  fuzz::FuzzInput input(data, size);
  const std::uint8_t spent = input.u8() % 4;  // records opened before this one
  const ByteView record = input.rest();

  RecordCipher receiver(key);
  RecordCipher sender(key);
  for (std::uint8_t i = 0; i < spent; ++i) receiver.open(sender.seal(Bytes{i}));
  try {
    const Bytes plain = receiver.open(record);
    FUZZ_CHECK(plain.size() + 16 == record.size());
  } catch (const WireError&) {
    FUZZ_CHECK(record.size() < 16);
    FUZZ_CHECK(receiver.counter() == spent);
  } catch (const CryptoError&) {
  }

  // The same bytes as a plaintext: sealed and opened in order, they come back unchanged.
  RecordCipher a(key);
  RecordCipher b(key);
  const Bytes sealed = a.seal(record);
  FUZZ_CHECK(sealed.size() == record.size() + 16);
  FUZZ_CHECK(b.open(sealed) == Bytes(record.begin(), record.end()));
  return 0;
}
