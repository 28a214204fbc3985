// The host's reading of a client hello, and of the ephemeral key inside it: any frame is a
// hello, WireError (truncated, bad magic) or, for a key that is no P-256 point, CryptoError.

#include "support/fuzz_check.h"
#include "wire/crypto.h"
#include "wire/hello.h"
#include "wire/session_keys.h"
#include "wire/wire_error.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const crypto::P256PrivateKey ephemeral = crypto::P256PrivateKey::generate();
  const ByteView frame(data, size);
  Hello hello;
  try {
    hello = Hello::parse(frame);
  } catch (const WireError&) {
    FUZZ_CHECK(size < Hello::kLength || !Hello::hasMagic(frame));
    return 0;
  }
  FUZZ_CHECK(size >= Hello::kLength);
  FUZZ_CHECK(hello.identity.size() == Hello::kIdentityLength);
  FUZZ_CHECK(hello.publicKey.size() == Hello::kPublicKeyLength);
  FUZZ_CHECK(hello.random.size() == Hello::kRandomLength);
  // What was read writes back as the same 119 bytes.
  FUZZ_CHECK(hello.encode() == Bytes(data, data + Hello::kLength));

  try {
    const Bytes shared = ephemeral.sharedSecret(hello.publicKey);
    const SessionKeys keys(shared, Bytes(32, 0x5a), frame, hello.encode());
    FUZZ_CHECK(keys.c2s.size() == 32 && keys.s2c.size() == 32);
  } catch (const CryptoError&) {
    // Not a point on the curve: the host ends the link.
  }
  return 0;
}
