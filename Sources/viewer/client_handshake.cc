/*
 * Runs the client's side of a handshake that either resumes with a known key or pairs with a typed
 * code. The constructor builds the client hello; keys() then checks the host's reply and derives
 * the session keys, and verifyServerFinished() checks the host's proof against them.
 */
#include "viewer/client_handshake.h"

#include "viewer/handshake_error.h"
#include "wire/hello.h"
#include "wire/pairing_code.h"

namespace tessaranth {

ClientHandshake::ClientHandshake(std::uint8_t mode, Bytes psk, ByteView deviceId,
                                 std::optional<Bytes> expectHostId, std::optional<Bytes> ownHostId)
    : mode_(mode),
      psk_(std::move(psk)),
      eph_(crypto::P256PrivateKey::generate()),
      expectHostId_(std::move(expectHostId)),
      ownHostId_(std::move(ownHostId)) {
  Hello hello;
  hello.modeOrStatus = mode_;
  hello.identity = Bytes(deviceId.begin(), deviceId.end());
  hello.publicKey = eph_.publicKey();
  hello.random = randomBytes(Hello::kRandomLength);
  // Encoded once and kept, because keys() feeds these exact bytes into the session keys; encoding
  // a new hello there would bring different random bytes.
  hello_ = hello.encode();
}

ClientHandshake ClientHandshake::resume(ByteView deviceId, Bytes key, Bytes hostId,
                                        std::optional<Bytes> ownHostId) {
  return ClientHandshake(Hello::kModeResume, std::move(key), deviceId, std::move(hostId),
                         std::move(ownHostId));
}

ClientHandshake ClientHandshake::pair(ByteView deviceId, std::string_view typedCode,
                                      std::optional<Bytes> ownHostId) {
  // No host id is expected when pairing, so keys() skips that comparison and returns the identity
  // the host gave.
  return ClientHandshake(Hello::kModePair,
                         SessionKeys::pairingPSK(PairingCode::normalize(typedCode)), deviceId,
                         std::nullopt, std::move(ownHostId));
}

ClientHandshake::Result ClientHandshake::keys(ByteView serverHello) const {
  if (!Hello::hasMagic(serverHello)) throw HandshakeError::notVembarlow();
  // The version is not checked: a host that cannot speak ours says so with its status.
  Hello::Head head = Hello::parseHead(serverHello);
  // Both identity checks come before the status, so a reply from the wrong computer is reported as
  // that even if it also refuses. This computer is tested first, as it could also fail the second
  // check.
  if (ownHostId_ && *ownHostId_ == head.identity) throw HandshakeError::thisComputer();
  if (expectHostId_ && *expectHostId_ != head.identity) throw HandshakeError::otherComputer();
  if (head.modeOrStatus != static_cast<std::uint8_t>(Hello::Status::accepted)) {
    throw HandshakeError::rejected(head.modeOrStatus);
  }
  const Bytes shared = eph_.sharedSecret(Hello::publicKeyOf(serverHello));
  return Result{std::move(head.identity), SessionKeys(shared, psk_, hello_, serverHello)};
}

void ClientHandshake::verifyServerFinished(const SessionKeys& keys, ByteView proof) const {
  // The comparison takes the same time wherever the bytes differ, so its duration does not tell
  // how much of a proof was right.
  if (!constantTimeEqual(proof, keys.serverFinished)) {
    throw HandshakeError::badProof(mode_ == Hello::kModePair);
  }
}

}  // namespace tessaranth
