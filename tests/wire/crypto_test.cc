/*
 * Checks the cryptographic functions against published vectors and against each other. HKDF, HMAC
 * and SHA-256 are compared with fixed hex results, while P-256 uses fresh keys, so its tests rely
 * on both peers reaching the same secret. Malformed peer keys must be refused with one kind of
 * error, and the private key must stay usable afterwards.
 */
#include "wire/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/bytes.h"

namespace tessaranth::test {
namespace {

// value() throws on malformed hex, so a mistyped vector fails the test instead of passing as empty
// bytes.
Bytes hexBytes(std::string_view text) { return fromHex(text).value(); }

// The end is left out: range(0xf0, 0xfa) gives ten bytes. It is an int so that 0x100 can be passed
// to include 0xff.
Bytes range(int first, int end) {
  Bytes bytes;
  for (int b = first; b < end; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

// RFC 5869 appendix A, SHA-256 cases 1-3 (checked against `openssl kdf ... HKDF`).
TEST(Crypto, HkdfSha256MatchesRfc5869) {
  struct Case {
    const char* name;
    Bytes ikm, salt, info;
    std::size_t length;
    const char* okm;
  };
  // SHA-256 gives 32 bytes a round, so 42 bytes take two rounds of expansion and 82 take three,
  // each with a cut last block.
  const std::vector<Case> cases = {
      {"basic", Bytes(22, 0x0b), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"long inputs", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"empty salt and info",
       Bytes(22, 0x0b),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(crypto::hkdfSha256(c.ikm, c.salt, c.info, c.length)), c.okm) << c.name;
  }
}

// RFC 4231 case 2 and FIPS 180-2 "abc" (checked against `openssl mac` / `openssl dgst`).
TEST(Crypto, HmacAndShaMatchPublishedVectors) {
  EXPECT_EQ(hex(crypto::hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex(crypto::sha256(bytesOf("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, P256PeersAgreeOnTheSharedSecret) {
  auto host = crypto::P256PrivateKey::generate();
  auto client = crypto::P256PrivateKey::generate();
  const Bytes hostPublic = host.publicKey();
  // An uncompressed point is the prefix 0x04 and two coordinates of 32 bytes. The assertion stops
  // the test before an empty key is indexed.
  ASSERT_EQ(hostPublic.size(), 65u);
  EXPECT_EQ(hostPublic[0], 0x04);

  const Bytes fromHost = host.sharedSecret(client.publicKey());
  EXPECT_EQ(fromHost.size(), 32u);
  EXPECT_EQ(fromHost, client.sharedSecret(hostPublic));
  // An unrelated private key must not reach the same secret from the same public key.
  EXPECT_NE(fromHost, crypto::P256PrivateKey::generate().sharedSecret(hostPublic));
  // Each agreement reads its own peer: the point read for the last one does not stay.
  auto other = crypto::P256PrivateKey::generate();
  EXPECT_EQ(host.sharedSecret(other.publicKey()), other.sharedSecret(hostPublic));
  EXPECT_EQ(host.sharedSecret(client.publicKey()), fromHost);
}

TEST(Crypto, P256RefusesPeerKeysThatAreNotUncompressedCurvePoints) {
  auto host = crypto::P256PrivateKey::generate();
  const Bytes valid = crypto::P256PrivateKey::generate().publicKey();

  Bytes offCurve = valid;
  // For one x only y and p - y lie on the curve, so changing the lowest bit of y takes the point
  // off it.
  offCurve[64] ^= 0x01;
  Bytes hybrid = valid;
  // The hybrid form is also 65 bytes long, so checking the length does not refuse it; the prefix
  // has to be looked at.
  hybrid[0] = 0x06;
  Bytes compressed(valid.begin(), valid.begin() + 33);
  // The prefix is 0x02 for an even y and 0x03 for an odd one. This encodes the same valid point,
  // so it can be refused only for its form.
  compressed[0] = static_cast<std::uint8_t>(0x02 | (valid[64] & 1));
  // The curve equation has a constant term that is not zero, so (0, 0) does not satisfy it.
  Bytes zeros(65, 0);
  zeros[0] = 0x04;
  // x = p, the field prime: out of range even though y could be anything.
  Bytes xIsPrime = hexBytes(
      "04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"
      "0000000000000000000000000000000000000000000000000000000000000001");

  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"infinity", Bytes{0x00}},
      {"one byte short", Bytes(valid.begin(), valid.end() - 1)},
      {"one byte long",
       [&] {
         Bytes b = valid;
         b.push_back(0);
         return b;
       }()},
      {"y off the curve", offCurve},
      {"hybrid prefix", hybrid},
      {"compressed", compressed},
      {"(0, 0)", zeros},
      {"x is the field prime", xIsPrime},
  };
  for (const auto& [name, key] : cases) {
    try {
      host.sharedSecret(key);
      ADD_FAILURE() << name << " was accepted";
    } catch (const CryptoError& error) {
      // A CryptoError of another kind fails too: callers can tell a bad peer key from other
      // failures.
      EXPECT_EQ(error.kind(), CryptoError::Kind::invalidPublicKey)
          << name << ": " << error.describe();
    }
  }
  // The key still agrees, on the right secret, after the refusals (each may have left the
  // point it read half set).
  const auto owner = crypto::P256PrivateKey::generate();
  EXPECT_EQ(host.sharedSecret(owner.publicKey()), owner.sharedSecret(host.publicKey()));
}

TEST(Crypto, ConstantTimeEqual) {
  struct Case {
    Bytes a, b;
    bool equal;
  };
  // Different lengths are unequal, even when one side is the start of the other. The last two rows
  // differ only in the final byte and only in the top bit of the first, so neither may be skipped.
  const std::vector<Case> cases = {
      {{}, {}, true},   {{1, 2, 3}, {1, 2, 3}, true},  {{1, 2, 3}, {1, 2}, false},
      {{}, {0}, false}, {{1, 2, 3}, {1, 2, 4}, false}, {{0x80, 2, 3}, {0x00, 2, 3}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal) << hex(c.a) << " vs " << hex(c.b);
  }
}

}  // namespace
}  // namespace tessaranth::test
