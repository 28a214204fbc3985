#pragma once

#include <cstddef>
#include <string_view>

#include "wire/bytes.h"

namespace tessaranth {

// The keys and proofs of one link, derived by both peers from the P-256 shared secret, the
// pre-shared key (a paired device's key, or one made from the pairing code) and the two hellos
// exactly as they travelled. Pure value; computed on the handshake's queue.
struct SessionKeys {
  // Fixed ASCII labels shared by every peer of the link; changing any of them breaks every peer.
  static constexpr std::string_view kInfoLabel = "tessaranth-v1";  // HKDF info prefix
  static constexpr std::string_view kServerProofLabel = "server";  // host's HMAC input prefix
  static constexpr std::string_view kClientProofLabel = "client";  // client's HMAC input prefix
  static constexpr std::string_view kPairingKeyLabel = "tessaranth-pair:";  // pairing PSK prefix
  // Every pre-shared key is 32 bytes: a paired device's key, or SHA-256 of the pairing code.
  static constexpr std::size_t kPreSharedKeyLength = 32;

  Bytes c2s;             // 32 bytes: seals records from client to host
  Bytes s2c;             // 32 bytes: seals records from host to client
  Bytes serverFinished;  // 32 bytes: the host's proof, sent after its hello
  Bytes clientFinished;  // 32 bytes: the proof the host expects from the client

  // `shared` is the 32-byte ECDH x-coordinate, `psk` the 32-byte pre-shared key; the hellos are
  // every byte of each frame as sent (a longer client hello is hashed whole). A pre-shared key of
  // any other length throws WireError::badMessage: a damaged stored key (empty, say) would
  // otherwise derive keys that anyone who knows the device id can derive too.
  SessionKeys(ByteView shared, ByteView psk, ByteView clientHello, ByteView serverHello);

  // The pre-shared key of a pairing handshake: SHA-256(label ‖ UTF-8 code). The code is taken as
  // given; callers pass the canonical form (the host its current code, a client the normalized
  // typed code).
  static Bytes pairingPSK(std::string_view code);

  bool operator==(const SessionKeys&) const = default;
};

}  // namespace tessaranth
