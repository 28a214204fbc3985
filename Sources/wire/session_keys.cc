/*
 * Derives a link's two record keys and two proofs from the shared secret, the pre-shared key and
 * one hash over both hellos. That hash enters the key expansion and again each proof, so peers
 * that saw different hellos get different results. pairingPSK() makes a pre-shared key the
 * constructor accepts.
 */
#include "wire/session_keys.h"

#include <openssl/crypto.h>

#include <string>

#include "wire/crypto.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

static_assert(SessionKeys::kInfoLabel.size() == 13);
static_assert(SessionKeys::kServerProofLabel.size() == 6);
static_assert(SessionKeys::kClientProofLabel.size() == 6);
static_assert(SessionKeys::kPairingKeyLabel.size() == 16);

constexpr std::size_t kKeyLength = 32;

Bytes concat(std::string_view label, ByteView tail) {
  Bytes out;
  out.reserve(label.size() + tail.size());
  out.insert(out.end(), label.begin(), label.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Copies the 32-byte block at `index`: 2 gives bytes 64 to 95. `bytes` must reach the end of that
// block.
Bytes slice(const Bytes& bytes, std::size_t index) {
  auto first = bytes.begin() + static_cast<std::ptrdiff_t>(index * kKeyLength);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(kKeyLength));
}

}  // namespace

SessionKeys::SessionKeys(ByteView shared, ByteView psk, ByteView clientHello,
                         ByteView serverHello) {
  if (psk.size() != kPreSharedKeyLength) {
    throw WireError::badMessage("the pre-shared key is not " + std::to_string(kPreSharedKeyLength) +
                                " bytes");
  }
  Bytes transcript;
  transcript.reserve(clientHello.size() + serverHello.size());
  transcript.insert(transcript.end(), clientHello.begin(), clientHello.end());
  transcript.insert(transcript.end(), serverHello.begin(), serverHello.end());
  const Bytes th = crypto::sha256(transcript);

  // The info is 13 label bytes plus the 32-byte hash; the 128 bytes of output are cut into four
  // keys, whose order both peers must share.
  Bytes okm = crypto::hkdfSha256(shared, psk, concat(kInfoLabel, th), 4 * kKeyLength);
  c2s = slice(okm, 0);
  s2c = slice(okm, 1);
  Bytes serverProofKey = slice(okm, 2);
  Bytes clientProofKey = slice(okm, 3);
  serverFinished = crypto::hmacSha256(serverProofKey, concat(kServerProofLabel, th));
  clientFinished = crypto::hmacSha256(clientProofKey, concat(kClientProofLabel, th));

  // The proof keys serve the proofs only; wipe them with the rest of the expanded output.
  OPENSSL_cleanse(okm.data(), okm.size());
  // slice() made copies, so wiping okm alone would leave the proof keys in memory.
  OPENSSL_cleanse(serverProofKey.data(), serverProofKey.size());
  OPENSSL_cleanse(clientProofKey.data(), clientProofKey.size());
}

Bytes SessionKeys::pairingPSK(std::string_view code) {
  return crypto::sha256(concat(kPairingKeyLabel, bytesOf(code)));
}

}  // namespace tessaranth
