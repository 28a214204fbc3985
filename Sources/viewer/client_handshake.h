#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/session_keys.h"

namespace tessaranth {

// One attempt at the viewer's side of the link handshake: the client hello it sends, the check of
// the host's hello (wrong program, wrong host, this computer itself, a refusal), the key schedule
// and the check of the host's proof. Made fresh for every route attempt, so that raced routes
// never share keys. Move-only; used on the attempt's queue.
//
// The exchange on one transport: send hello(); keys() on the first frame received;
// verifyServerFinished() on the second; on success send SessionKeys::clientFinished, after which
// every frame is a sealed record (c2s out, s2c in).
class ClientHandshake {
 public:
  struct Result {
    Bytes hostId;  // the 16 identity bytes of the host that answered
    SessionKeys keys;
  };

  // `mode` is Hello::kModeResume or Hello::kModePair; `psk` the 32-byte pre-shared key;
  // `deviceId` this viewer's identity (its first 16 bytes are sent); `expectHostId` the host that
  // must answer (nothing when pairing); `ownHostId` this computer's own host identity.
  ClientHandshake(std::uint8_t mode, Bytes psk, ByteView deviceId,
                  std::optional<Bytes> expectHostId, std::optional<Bytes> ownHostId);

  // A link to a paired host, keyed by the long-term key stored for it.
  static ClientHandshake resume(ByteView deviceId, Bytes key, Bytes hostId,
                                std::optional<Bytes> ownHostId);
  // A first contact keyed by a typed pairing code (normalised here).
  static ClientHandshake pair(ByteView deviceId, std::string_view typedCode,
                              std::optional<Bytes> ownHostId);

  std::uint8_t mode() const { return mode_; }
  // The client hello exactly as it is to be sent; it enters the transcript.
  const Bytes& hello() const { return hello_; }

  // Reads the host's first frame. Throws HandshakeError (notVembarlow, thisComputer, otherComputer,
  // rejected), WireError::truncated for a frame cut short before the key, or CryptoError for a
  // key that is no P-256 point. The identity checks come before the status, so a refusal from
  // the wrong host reads as the wrong host.
  Result keys(ByteView serverHello) const;

  // The host's proof frame against the derived keys; throws HandshakeError::badProof.
  void verifyServerFinished(const SessionKeys& keys, ByteView proof) const;

 private:
  std::uint8_t mode_;
  Bytes psk_;
  crypto::P256PrivateKey eph_;
  Bytes hello_;
  std::optional<Bytes> expectHostId_;
  std::optional<Bytes> ownHostId_;
};

}  // namespace tessaranth
