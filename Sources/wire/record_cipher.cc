/*
 * Turns each plaintext into an AES-GCM record and back, drawing a fresh nonce from one per-object
 * counter for every call that reaches the cipher. The seal and open variants differ only in where
 * their output lands, and all of them advance that same counter, so mixing them keeps the sequence
 * intact. sealForTransport picks the output buffer and leaves the sealing to the cipher it is
 * given.
 */
#include "wire/record_cipher.h"

#include <limits>

#include "wire/wire_error.h"

namespace tessaranth {

RecordCipher::RecordCipher(ByteView key) : gcm_(key) {}

crypto::Nonce RecordCipher::nextNonce() {
  // A wrapped counter would reuse a nonce under the same key; refuse instead (2^64 records is
  // out of reach in practice, so this never ends a real link).
  if (counter_ == std::numeric_limits<std::uint64_t>::max()) {
    throw CryptoError::libraryFailure("record counter exhausted");
  }
  crypto::Nonce nonce{};
  // Bytes 0 to 3 stay zero; counter 258 puts 1 in byte 10 and 2 in byte 11.
  for (int i = 0; i < 8; ++i) {
    nonce[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(counter_ >> (56 - 8 * i));
  }
  ++counter_;
  return nonce;
}

Bytes RecordCipher::seal(ByteView plaintext) { return gcm_.seal(nextNonce(), plaintext); }

Bytes RecordCipher::open(ByteView record) {
  if (record.size() < crypto::kAesGcmTagLength) throw WireError::truncated();
  return gcm_.open(nextNonce(), record);
}

void RecordCipher::seal(ByteView plaintext, Bytes& record) {
  // Sized before the nonce is drawn, so a failed allocation uses up no counter value.
  record.resize(plaintext.size() + crypto::kAesGcmTagLength);
  gcm_.seal(nextNonce(), plaintext, record.data());
}

void RecordCipher::seal(std::uint8_t type, ByteView payload, Bytes& record) {
  record.resize(1 + payload.size() + crypto::kAesGcmTagLength);
  gcm_.seal(nextNonce(), ByteView(&type, 1), payload, record.data());
}

void RecordCipher::open(ByteView record, Bytes& plaintext) {
  if (record.size() < crypto::kAesGcmTagLength) throw WireError::truncated();
  // Drawn before the resize: an exhausted counter throws with `plaintext` untouched.
  const crypto::Nonce nonce = nextNonce();
  plaintext.resize(record.size() - crypto::kAesGcmTagLength);
  gcm_.open(nonce, record, plaintext.data());
}

void RecordCipher::openInPlace(Bytes& record) {
  if (record.size() < crypto::kAesGcmTagLength) throw WireError::truncated();
  const crypto::Nonce nonce = nextNonce();
  gcm_.open(nonce, record, record.data());
  // Cut only after opening, which still needs the tag in the last 16 bytes.
  record.resize(record.size() - crypto::kAesGcmTagLength);
}

Bytes sealForTransport(RecordCipher& cipher, FrameTransport& transport, std::uint8_t type,
                       ByteView payload) {
  // A payload of 16384 bytes asks for the spare, one of 16383 does not; sealing then sets the
  // length either way.
  Bytes sealed = payload.size() >= kSpareBufferRecord ? transport.spareBuffer() : Bytes();
  cipher.seal(type, payload, sealed);
  return sealed;
}

}  // namespace tessaranth
