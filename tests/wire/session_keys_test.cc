#include "wire/session_keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/wire_error.h"

namespace tessaranth::test {
namespace {

Bytes range(int first, int end) {
  Bytes bytes;
  for (int b = first; b < end; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Fixed hellos in the 119-byte layout: magic, version, mode/status, identity, key, random.
Bytes clientHello() {
  return join(
      {bytesOf("TSRN"), {1, 1}, range(0x00, 0x10), {0x04}, range(0x40, 0x80), range(0x80, 0xa0)});
}
Bytes serverHello() {
  return join(
      {bytesOf("TSRN"), {1, 0}, range(0x10, 0x20), {0x04}, range(0xa0, 0xe0), range(0xe0, 0x100)});
}
const Bytes kShared(32, 0x5a);

// Frozen known answers, computed independently of this code from the published schedule. Every
// peer of the link derives exactly these values; if this test fails, the link is broken for all
// of them.
TEST(SessionKeys, FrozenKnownAnswer) {
  const Bytes psk = SessionKeys::pairingPSK("7K3MQ9XZ");
  EXPECT_EQ(hex(psk), "ee88005b9db31597015f1b47b6d3a6c50c7d08051c550c272b6639dc187dfcb4");

  ASSERT_EQ(clientHello().size(), 119u);
  const SessionKeys keys(kShared, psk, clientHello(), serverHello());
  EXPECT_EQ(hex(keys.c2s), "8784933da9261326758f453e1d2c1d2af552c06fb60d9a4d3bc2059b14832dc1");
  EXPECT_EQ(hex(keys.s2c), "b2ce80ff2c8007dc109ef97f991f5906887c923c13e72821ed79b4c557054d3c");
  EXPECT_EQ(hex(keys.serverFinished),
            "f7cc31cf00daacf44f770f5082dec4dcb08d7b6c82f86de7be002473b2f42324");
  EXPECT_EQ(hex(keys.clientFinished),
            "5cdddb69e6eb721108169b6a06cf125b0f281d71746869cf6ba3c9accac2325f");
}

// A stored key of another length (a damaged file's empty or short key) never becomes key
// material: an empty pre-shared key would leave the keys to the ECDH exchange alone.
TEST(SessionKeys, RefusesAPreSharedKeyOfAnotherLength) {
  for (std::size_t length : {0, 3, 31, 33, 64}) {
    EXPECT_THROW(SessionKeys(kShared, Bytes(length, 0x33), clientHello(), serverHello()), WireError)
        << length;
  }
  EXPECT_NO_THROW(SessionKeys(kShared, Bytes(32, 0x33), clientHello(), serverHello()));
}

// Whatever input changes, all four outputs change: a client that hashed a hello differently,
// holds another key or a stale secret cannot produce either proof.
TEST(SessionKeys, EveryInputChangesEveryOutput) {
  const Bytes psk(32, 0x33);
  const SessionKeys base(kShared, psk, clientHello(), serverHello());

  auto flipped = [](Bytes bytes, std::size_t index) {
    bytes[index] ^= 0x01;
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes shared, psk, client, server;
  };
  const std::vector<Case> cases = {
      {"shared secret", flipped(kShared, 31), psk, clientHello(), serverHello()},
      {"pre-shared key", kShared, flipped(psk, 0), clientHello(), serverHello()},
      {"client hello first byte", kShared, psk, flipped(clientHello(), 0), serverHello()},
      {"client hello last byte", kShared, psk, flipped(clientHello(), 118), serverHello()},
      {"server hello status", kShared, psk, clientHello(), flipped(serverHello(), 5)},
      {"server hello random", kShared, psk, clientHello(), flipped(serverHello(), 118)},
      // A client hello with extra bytes is hashed whole.
      {"client hello with a trailing byte", kShared, psk, join({clientHello(), {0}}),
       serverHello()},
      // The boundary between the hellos is not implied by the transcript; both are hashed as sent.
      {"hellos swapped", kShared, psk, serverHello(), clientHello()},
  };
  for (const auto& c : cases) {
    const SessionKeys other(c.shared, c.psk, c.client, c.server);
    EXPECT_NE(other.c2s, base.c2s) << c.name;
    EXPECT_NE(other.s2c, base.s2c) << c.name;
    EXPECT_NE(other.serverFinished, base.serverFinished) << c.name;
    EXPECT_NE(other.clientFinished, base.clientFinished) << c.name;
  }
}

// Both ends of a real handshake: ephemeral keys on each side, the same hellos, the same PSK.
TEST(SessionKeys, BothPeersDeriveTheSameKeysFromAnEcdhExchange) {
  auto host = crypto::P256PrivateKey::generate();
  auto client = crypto::P256PrivateKey::generate();
  const Bytes psk = SessionKeys::pairingPSK("0123ABCD");
  const SessionKeys hostSide(host.sharedSecret(client.publicKey()), psk, clientHello(),
                             serverHello());
  const SessionKeys clientSide(client.sharedSecret(host.publicKey()), psk, clientHello(),
                               serverHello());
  EXPECT_EQ(hostSide, clientSide);
  EXPECT_NE(hostSide,
            SessionKeys(client.sharedSecret(host.publicKey()), SessionKeys::pairingPSK("0123ABCE"),
                        clientHello(), serverHello()));
}

}  // namespace
}  // namespace tessaranth::test
