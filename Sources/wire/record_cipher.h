#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/frame_transport.h"

namespace tessaranth {

// Seals or opens the records of one direction of a link with AES-256-GCM. No nonce travels:
// each end derives it from its own count of records (4 zero bytes ‖ counter, big-endian), so
// records must be opened in the order they were sealed, each exactly once. Used only on the
// queue of the link that owns it; takes no lock.
class RecordCipher {
 public:
  // `key` is 32 bytes: SessionKeys::s2c or c2s.
  explicit RecordCipher(ByteView key);

  // Ciphertext ‖ 16-byte tag, so a record is 16 bytes longer than its plaintext.
  Bytes seal(ByteView plaintext);
  // Throws WireError::truncated for a record shorter than 16 bytes (the counter stays), and
  // CryptoError::authenticationFailure when the tag does not verify (the nonce is spent: the
  // owner ends the link on any open error).
  Bytes open(ByteView record);
  // The same into the caller's buffer, which is resized to the output's length: a buffer that is
  // already at least that long is shortened, never reallocated or filled, so a sender or receiver
  // that keeps one buffer per direction allocates nothing per record. The input must not lie
  // inside `out`. A failed open leaves `out` wiped.
  void seal(ByteView plaintext, Bytes& record);
  void open(ByteView record, Bytes& plaintext);
  // Opens `record` where it lies: it becomes its plaintext, 16 bytes shorter. For a record too
  // large to keep a second buffer of its size for. Throws and wipes as open().
  void openInPlace(Bytes& record);
  // A record whose plaintext is `type` followed by `payload`, sealed from where the payload lies
  // (no gathered copy of it), into `record` as above. The payload must not lie inside `record`.
  void seal(std::uint8_t type, ByteView payload, Bytes& record);

  // Records sealed or opened so far; also the counter of the next nonce.
  std::uint64_t counter() const { return counter_; }

 private:
  crypto::Nonce nextNonce();

  crypto::AesGcm gcm_;
  std::uint64_t counter_ = 0;
};

// A record of `type` ‖ `payload` sealed for `transport`. A large record (a payload of at least
// kSpareBufferRecord bytes) goes into storage the transport has finished with, so that a steady
// stream of them allocates nothing; a small one (an acknowledgement) into fresh storage, rather
// than shrinking a large spare that the next large frame read would have to grow and fill again.
// Throws as RecordCipher::seal.
inline constexpr std::size_t kSpareBufferRecord = 16 * 1024;
Bytes sealForTransport(RecordCipher& cipher, FrameTransport& transport, std::uint8_t type,
                       ByteView payload);

}  // namespace tessaranth
