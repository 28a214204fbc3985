// The viewer's reading of a host hello and of the host's proof: any frames end in keys, or in a
// HandshakeError, WireError or CryptoError that the viewer turns into a failed route.

#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "viewer/client_handshake.h"
#include "viewer/handshake_error.h"
#include "wire/crypto.h"
#include "wire/wire_error.h"

using namespace tessaranth;

namespace {

// The host the seeds answer as: identity 10 11 .. 1f.
Bytes expectedHost() {
  Bytes id;
  for (std::uint8_t b = 0x10; b < 0x20; ++b) id.push_back(b);
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ClientHandshake resume =
      ClientHandshake::resume(Bytes(16, 0x01), Bytes(32, 0x33), expectedHost(), Bytes(16, 0x02));
  static const ClientHandshake pair = ClientHandshake::pair(Bytes(16, 0x01), "7K3M-Q9XZ", {});
  fuzz::FuzzInput input(data, size);
  const ClientHandshake& handshake = input.u8() & 1 ? pair : resume;
  const ByteView proof = input.bytes(input.u8() % 64);
  const ByteView serverHello = input.rest();
  try {
    const ClientHandshake::Result result = handshake.keys(serverHello);
    FUZZ_CHECK(result.hostId.size() == 16);
    FUZZ_CHECK(result.keys.serverFinished.size() == 32);
    handshake.verifyServerFinished(result.keys, proof);
    // Only the host's own proof verifies, which a fuzzer cannot forge.
    FUZZ_CHECK(Bytes(proof.begin(), proof.end()) == result.keys.serverFinished);
  } catch (const HandshakeError&) {
  } catch (const WireError&) {
  } catch (const CryptoError&) {
  }
  return 0;
}
