/*
 * Plays both ends of the handshake in one process: the real client code against a scripted host
 * with its own P-256 key. A client object made by pair or resume already holds its hello; the host
 * builds an answer, keys() turns that answer into session keys or throws, and verifyServerFinished
 * then checks the host's proof with those keys. One table of answers drives the parameterized
 * test, which folds success and three kinds of error into a single variant. Both ends derive keys
 * from the exact bytes of both hellos, so each test keeps the answer it sent and hands the same
 * bytes to each side.
 */
#include "viewer/client_handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "viewer/handshake_error.h"
#include "wire/crypto.h"
#include "wire/hello.h"
#include "wire/pairing_code.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

const Bytes kDeviceId = Bytes(16, 0xD1);
const Bytes kHostId = Bytes(16, 0xAA);
const Bytes kOwnId = Bytes(16, 0x0E);
const Bytes kOtherId = Bytes(16, 0xBB);

// A host's answer, built the way the host builds it.
struct ScriptedHost {
  // One key pair per host object. The same object must make the answer and derive the keys,
  // because the public key sent by accept() has to match the private key used in keys().
  crypto::P256PrivateKey key = crypto::P256PrivateKey::generate();

  // Encodes an accepting hello with this host's public key and fresh random bytes, so two calls
  // give different transcripts. Call it once per exchange and reuse the result.
  Bytes accept(const Bytes& identity, std::uint8_t version = 1) const {
    Hello hello;
    hello.version = version;
    hello.identity = identity;
    hello.publicKey = key.publicKey();
    hello.random = randomBytes(32);
    return hello.encode();
  }
  // The keys the host derives for this exchange.
  SessionKeys keys(const ClientHandshake& client, const Bytes& psk,
                   const Bytes& serverHello) const {
    // The client's public key is cut out of its encoded hello by position: the 16 identity bytes
    // end at 22, and the 65 bytes of an uncompressed point run from there to 87.
    Bytes clientKey(client.hello().begin() + 22, client.hello().begin() + 87);
    return SessionKeys(key.sharedSecret(clientKey), psk, client.hello(), serverHello);
  }
};

TEST(ClientHandshakeTest, BuildsItsHelloInTheSharedLayout) {
  const auto pairing = ClientHandshake::pair(kDeviceId, "abcd-efgh", std::nullopt);
  const auto resume = ClientHandshake::resume(kDeviceId, Bytes(32, 7), kHostId, std::nullopt);
  for (const auto* handshake : {&pairing, &resume}) {
    // The client's bytes go back through the shared parser, so the checks below cover the encoding
    // as well as the values.
    const Hello hello = Hello::parse(handshake->hello());
    EXPECT_EQ(handshake->hello().size(), Hello::kLength);
    EXPECT_EQ(hello.version, 1);
    EXPECT_EQ(hello.identity, kDeviceId);
    EXPECT_EQ(hello.publicKey.size(), 65u);
    EXPECT_EQ(hello.publicKey[0], 0x04);
  }
  // The mode is read from the raw encoding: byte 5, just before the identity that starts at byte
  // 6.
  EXPECT_EQ(pairing.hello()[5], Hello::kModePair);
  EXPECT_EQ(resume.hello()[5], Hello::kModeResume);
  // Fresh key and random bytes every time.
  EXPECT_NE(pairing.hello(), ClientHandshake::pair(kDeviceId, "abcd-efgh", std::nullopt).hello());
}

// What keys() made of a scripted answer: the keys, or the error it threw.
using Outcome = std::variant<std::monostate, HandshakeError, WireError, CryptoError::Kind>;

// The answer is a function and not ready bytes because an accepting hello needs the key of the
// host that the running test creates.
struct AnswerCase {
  const char* name;
  bool pairing;
  std::function<Bytes(const ScriptedHost&)> answer;
  Outcome expected;  // monostate: keys derived
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ServerHelloTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ServerHelloTest, TellsTheOutcome) {
  ScriptedHost host;
  const Bytes key(32, 0x5C);
  // Only resume is given the host it expects, so a pairing accepts an answer from any other
  // identity. Both get kOwnId, which is what lets the client recognise an answer from its own
  // machine.
  const ClientHandshake handshake = GetParam().pairing
                                        ? ClientHandshake::pair(kDeviceId, "ABCD1234", kOwnId)
                                        : ClientHandshake::resume(kDeviceId, key, kHostId, kOwnId);
  const Bytes answer = GetParam().answer(host);

  // A default-constructed variant holds monostate, so an exchange that throws nothing already
  // equals the expected value of the success cases.
  Outcome outcome;
  std::optional<ClientHandshake::Result> result;
  try {
    result = handshake.keys(answer);
  } catch (const HandshakeError& error) {
    outcome = error;
  } catch (const WireError& error) {
    outcome = error;
  } catch (const CryptoError& error) {
    outcome = error.kind();
  }
  // The alternatives must match before any value is read: std::get on a different alternative
  // throws, which would hide the real outcome. ASSERT ends the test here instead.
  ASSERT_EQ(outcome.index(), GetParam().expected.index());
  if (auto* expected = std::get_if<HandshakeError>(&GetParam().expected)) {
    EXPECT_EQ(std::get<HandshakeError>(outcome), *expected);
  } else if (auto* expectedWire = std::get_if<WireError>(&GetParam().expected)) {
    EXPECT_EQ(std::get<WireError>(outcome), *expectedWire);
  } else if (auto* kind = std::get_if<CryptoError::Kind>(&GetParam().expected)) {
    EXPECT_EQ(std::get<CryptoError::Kind>(outcome), *kind);
  } else {
    ASSERT_TRUE(result);
    // The host's identity is bytes 6 to 22 of the answer. For a pairing answered by kOtherId the
    // result therefore names kOtherId.
    EXPECT_EQ(result->hostId, Bytes(answer.begin() + 6, answer.begin() + 22));
    // Both ends derive the same keys over the hellos as they travelled.
    const Bytes psk = GetParam().pairing ? SessionKeys::pairingPSK("ABCD1234") : key;
    EXPECT_EQ(result->keys, host.keys(handshake, psk, answer));
  }
}

// A refusal carries the refusing host's identity next to the status, which is why the identity
// cases below can use it.
Bytes refusal(std::uint8_t status, const Bytes& id) { return Hello::rejection(status, id); }

INSTANTIATE_TEST_SUITE_P(
    Answers, ServerHelloTest,
    ::testing::Values(
        AnswerCase{"accepted", false, [](const auto& h) { return h.accept(kHostId); },
                   std::monostate{}},
        AnswerCase{"acceptedWhilePairingAnyHost", true,
                   [](const auto& h) { return h.accept(kOtherId); }, std::monostate{}},
        // The version is not checked: a mismatch arrives as the host's status 3.
        AnswerCase{"versionNine", false, [](const auto& h) { return h.accept(kHostId, 9); },
                   std::monostate{}},
        // The random bytes are not needed; the whole frame is the transcript.
        AnswerCase{"without random bytes", false,
                   [](const auto& h) {
                     // 87 is where the public key ends (22 + 65), so only the random bytes are
                     // dropped. The scripted host later derives its keys from this shortened
                     // answer too.
                     Bytes b = h.accept(kHostId);
                     b.resize(87);
                     return b;
                   },
                   std::monostate{}},
        AnswerCase{"threeBytes", false, [](const auto&) { return bytesOf("TSR"); },
                   HandshakeError::notVembarlow()},
        AnswerCase{"httpAnswer", false,
                   [](const auto&) { return bytesOf("HTTP/1.1 400 Bad Request\r\n"); },
                   HandshakeError::notVembarlow()},
        AnswerCase{"fiveBytes", false, [](const auto&) { return bytesOf("TSRN\x01"); },
                   WireError::truncated()},
        AnswerCase{"identityCut", false,
                   [](const auto& h) {
                     // Leaves 14 of the 16 identity bytes, since they start at byte 6.
                     Bytes b = h.accept(kHostId);
                     b.resize(20);
                     return b;
                   },
                   WireError::truncated()},
        AnswerCase{"keyCut", false,
                   [](const auto& h) {
                     // One byte short of the key's end at 87, the closest cut that must still
                     // fail.
                     Bytes b = h.accept(kHostId);
                     b.resize(86);
                     return b;
                   },
                   WireError::truncated()},
        AnswerCase{"keyNotOnCurve", false,
                   [](const auto& h) {
                     // Byte 60 is byte 38 of the key, inside the Y coordinate (bytes 33 to 64).
                     // The only other Y that fits the same X is p - Y, whose lowest bit differs
                     // because p is odd. This change leaves the lowest bit alone, so the point is
                     // off the curve for every generated key.
                     Bytes b = h.accept(kHostId);
                     b[60] ^= 0x5A;
                     return b;
                   },
                   CryptoError::Kind::invalidPublicKey},
        // Identity checks come before the status.
        AnswerCase{"refusalFromThisComputer", false, [](const auto&) { return refusal(1, kOwnId); },
                   HandshakeError::thisComputer()},
        AnswerCase{"acceptFromThisComputer", true, [](const auto& h) { return h.accept(kOwnId); },
                   HandshakeError::thisComputer()},
        AnswerCase{"refusalFromAnotherHost", false,
                   [](const auto&) { return refusal(1, kOtherId); },
                   HandshakeError::otherComputer()},
        AnswerCase{"refusalFromTheExpectedHost", false,
                   [](const auto&) { return refusal(1, kHostId); }, HandshakeError::rejected(1)},
        AnswerCase{"pairingBusy", true, [](const auto&) { return refusal(2, kOtherId); },
                   HandshakeError::rejected(2)},
        AnswerCase{"versionRefused", false, [](const auto&) { return refusal(3, kHostId); },
                   HandshakeError::rejected(3)},
        AnswerCase{"unknownStatus", false, [](const auto&) { return refusal(7, kHostId); },
                   HandshakeError::rejected(7)}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so "without random
      // bytes" becomes "withoutrandombytes".
      std::string name = info.param.name;
      std::erase(name, ' ');
      return name;
    });

TEST(ClientHandshakeTest, ChecksTheHostsProof) {
  ScriptedHost host;
  for (const bool pairing : {false, true}) {
    const Bytes key(32, 0x5C);
    const ClientHandshake handshake =
        pairing ? ClientHandshake::pair(kDeviceId, "abcd 1234", std::nullopt)
                : ClientHandshake::resume(kDeviceId, key, kHostId, std::nullopt);
    const Bytes answer = host.accept(kHostId);
    const auto result = handshake.keys(answer);
    // The typed code is normalised before it keys the handshake.
    const Bytes psk = pairing ? SessionKeys::pairingPSK("ABCD1234") : key;
    // Derived from the host's private key and the client's public one, independently of result, so
    // the proof below does not come from the keys it is checked against.
    const SessionKeys hostKeys = host.keys(handshake, psk, answer);
    EXPECT_NO_THROW(handshake.verifyServerFinished(result.keys, hostKeys.serverFinished));

    Bytes wrong = hostKeys.serverFinished;
    // Flips a single bit in byte 31, so a comparison that stopped short of it would wrongly pass.
    wrong[31] ^= 1;
    try {
      handshake.verifyServerFinished(result.keys, wrong);
      ADD_FAILURE() << "accepted a wrong proof";
    } catch (const HandshakeError& error) {
      // The error records whether this was a pairing, because the user is told about a wrong code
      // in one case and a changed identity in the other.
      EXPECT_EQ(error, HandshakeError::badProof(pairing));
    }
  }
}

}  // namespace
}  // namespace tessaranth
