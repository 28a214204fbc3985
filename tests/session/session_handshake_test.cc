// The host side of the handshake, driven by a test peer built on the viewer's client handshake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "wire/hello.h"
#include "wire/memory_transport.h"
#include "wire/pairing_store.h"
#include "wire/stored_encoding.h"
#include "wire/wire_error.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// Drives a host session over test links and checks pairing, resuming, refusals, malformed hellos,
// wrong proofs and frame limits. A test opens a link, has its peer start a handshake with `pair`
// or `resume`, and calls `run()` before reading results. Those come from a snapshot of the peer's
// state, the session, the transport spy and the device store. Fixture state outlives a link: a
// pairing attempt that gets past the hello uses up the current code, so tests read `code()` at the
// moment they need it. Parameterized suites keep their variations in case tables.
constexpr std::uint8_t kHostInfo = byteOf(MsgType::hostInfo);
constexpr std::uint8_t kPaired = byteOf(MsgType::paired);

JsonValue caps() {
  // Starting from an explicit array keeps the value a list even if the session reports no
  // capabilities.
  JsonValue list = JsonValue::array();
  for (const auto& cap : Session::capabilities()) list.push_back(cap);
  return list;
}

// The host information this fake host sends, with what the test adds.
JsonValue expectedHostInfo(const Bytes& hostId, const std::optional<JsonValue>& relay,
                           const std::optional<std::string>& model,
                           const std::optional<std::string>& desktop) {
  // Callers compare the whole serialised text, so a field that is added, missing or changed on the
  // host side fails the tests until this builder follows. They serialise with `JsonKeys::sorted`,
  // so the order of the assignments is not what fixes the order in the text.
  JsonValue info = JsonValue::object();
  info["name"] = "Test Host";
  info["hostId"] = hex(hostId);
  info["version"] = "9.8.7";
  info["caps"] = caps();
  // An unknown relay, model or desktop is left out altogether, not sent as null or as an empty
  // string.
  if (relay) info["relay"] = *relay;
  if (model) info["model"] = *model;
  info["os"] = "linux";
  if (desktop) info["desktop"] = *desktop;
  return info;
}

// A pairing code that is not the current one.
std::string otherCode(const std::string& code) {
  std::string other = code;
  // Only the last character changes, so the result has the same length and is sure to differ: a
  // code ending in 7 then ends in 0, and one ending in 0 then ends in 1. The code must not be
  // empty, since `back()` needs a character.
  other.back() = other.back() == '0' ? '1' : '0';
  return other;
}

// --- Pairing and resuming ------------------------------------------------------------------

struct RelayCase {
  // Doubles as the suffix of the generated test name, so it must be unique in its suite and hold
  // only letters, digits and underscores. The other case structs follow the same rule.
  const char* name;
  std::optional<JsonValue> relay;
};

// GoogleTest finds this overload through the namespace of the argument, so it has to stay in the
// same one as the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class PairingTest : public SessionTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(PairingTest, PairsSendsPairedThenHostInfoAndStoresTheDevice) {
  // Set before the link is opened, so that both PAIRED and HOST_INFO can carry the relay.
  host.setRelayInfo(GetParam().relay);
  // Read before pairing, because a successful pairing replaces the code and the old value is
  // needed for the comparison at the end.
  const std::string codeBefore = code();
  Link link = paired();

  const TestPeer::State state = link.peer->state();
  ASSERT_TRUE(state.established) << state.error.value_or("");
  EXPECT_FALSE(state.handshakeError);
  EXPECT_FALSE(state.closed);
  // An assertion rather than an expectation, since the code below indexes both records.
  ASSERT_EQ(state.records.size(), 2u);

  // PAIRED: the new device's key and the host's identity, sealed first.
  const auto device = host.store().device(link.peer->deviceId());
  ASSERT_TRUE(device);
  const TestPeer::Record& pairedRecord = state.records[0];
  EXPECT_EQ(pairedRecord.type, kPaired);
  EXPECT_EQ(pairedRecord.counter, 0u);
  // Guards the slices that follow: the first 32 bytes are the raw device key, and what remains is
  // the JSON text.
  ASSERT_GE(pairedRecord.payload.size(), 32u);
  EXPECT_EQ(Bytes(pairedRecord.payload.begin(), pairedRecord.payload.begin() + 32), device->key);
  JsonValue pairedJson = JsonValue::object();
  pairedJson["hostId"] = hex(hostId());
  pairedJson["name"] = "Test Host";
  if (GetParam().relay) pairedJson["relay"] = *GetParam().relay;
  EXPECT_EQ(stringOf(ByteView(pairedRecord.payload).subspan(32)), jsonText(pairedJson));

  // HOST_INFO second.
  const TestPeer::Record& infoRecord = state.records[1];
  EXPECT_EQ(infoRecord.type, kHostInfo);
  // The counter runs on across message types: PAIRED took 0, so HOST_INFO gets 1. After a resume
  // there is no PAIRED and HOST_INFO itself has 0.
  EXPECT_EQ(infoRecord.counter, 1u);
  EXPECT_EQ(stringOf(infoRecord.payload),
            jsonText(expectedHostInfo(hostId(), GetParam().relay, std::nullopt, std::nullopt),
                     JsonKeys::sorted));

  // The device is stored under its hello identity with the session's default name, and the code
  // that served this attempt is retired.
  EXPECT_EQ(device->id, hex(link.peer->deviceId()));
  EXPECT_EQ(device->name, "Phone");
  EXPECT_NE(code(), codeBefore);
  EXPECT_TRUE(link.session->pairedOnThisLink());
  EXPECT_EQ(link.session->phase(), Session::Phase::established);
  EXPECT_THAT(link.session->snapshot().deviceId, Optional(device->id));
  EXPECT_EQ(*link.established, 1);
  EXPECT_EQ(state.result->hostId, hostId());
}

// Runs the whole test once without a relay and once with one. The relay object must come through
// unchanged in both messages.
INSTANTIATE_TEST_SUITE_P(
    Relay, PairingTest,
    ::testing::Values(
        RelayCase{"off", std::nullopt},
        RelayCase{"on",
                  JsonValue::parse(R"({"url":"wss://relay.invalid/v1/phone/ab","room":"ab"})")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, ResumeWithTheStoredKeySendsHostInfoFirst) {
  Link first = paired();
  ASSERT_TRUE(first.peer->state().established);
  const auto device = host.store().device(first.peer->deviceId());
  ASSERT_TRUE(device);
  // Ends the first link and lets the host process that before the same device comes back on a
  // second one.
  first.peer->close();
  run();
  // The stored name now differs from the default "Phone", so the snapshot check below shows that a
  // resumed session takes its name from the store.
  host.store().touch(device->id, "Kitchen Phone", std::nullopt);
  const std::string codeBefore = code();

  Link second = connect();
  TestPeer::Options options;
  // The stored key belongs to this id. The second peer has to present the first one's identity to
  // be recognised.
  options.deviceId = first.peer->deviceId();
  second.peer->resume(device->key, hostId(), options);
  run();

  const TestPeer::State state = second.peer->state();
  ASSERT_TRUE(state.established) << state.error.value_or("");
  // A single record means that PAIRED was not sent again: the key is handed over only when
  // pairing.
  ASSERT_EQ(state.records.size(), 1u);
  EXPECT_EQ(state.records[0].type, kHostInfo);
  EXPECT_EQ(state.records[0].counter, 0u);
  EXPECT_FALSE(second.session->pairedOnThisLink());
  EXPECT_EQ(second.session->snapshot().name, "Kitchen Phone");
  EXPECT_THAT(second.session->snapshot().deviceId, Optional(device->id));
  // Resuming does not use the pairing code, so it neither retires the code nor adds a second
  // device entry.
  EXPECT_EQ(code(), codeBefore);
  EXPECT_EQ(host.store().devices().size(), 1u);
}

// The key pair is taken from the host's supply, made ahead of the link: still one of its own per
// link, never shared between links that start together.
TEST_F(SessionTest, EveryLinkAnswersWithAKeyOfItsOwn) {
  // Both links are open before either handshake begins, which is the situation in which a key made
  // in advance could be handed out twice.
  Link first = connect();
  Link second = connect();
  run();
  first.peer->pair(code());
  run();
  // `code()` is read again because the first pairing retired the code it used. Pairing both at
  // once would not work either, as the first attempt holds the code until it is finished.
  second.peer->pair(code());
  run();

  std::vector<Bytes> keys;
  for (const Link* link : {&first, &second}) {
    const TestPeer::State state = link->peer->state();
    ASSERT_TRUE(state.established) << state.error.value_or("");
    ASSERT_FALSE(state.handshakeFrames.empty());
    // The first handshake frame is the host's hello, which carries its public key.
    keys.push_back(Hello::publicKeyOf(state.handshakeFrames[0]));
  }
  EXPECT_NE(keys[0], keys[1]);
}

// A damaged "pairing.json" with an empty key for a device: knowing the device id (it travels in
// clear in every hello) must not be enough to resume.
TEST_F(SessionTest, AStoredEmptyKeyNeverResumes) {
  const Bytes deviceId = randomBytes(16);
  const JsonValue file = {
      {"hostId", StoredEncoding::base64(randomBytes(16))},
      {"devices", {{{"id", hex(deviceId)}, {"name", "Phone"}, {"key", ""}, {"pairedAt", 1}}}},
  };
  // The store is reloaded from this text, so the damaged entry takes the path of a real file
  // instead of being put in through the store's own methods.
  host.restartStore(file.dump());
  // The entry is already gone after loading, which is why the resume below is answered as an
  // unknown device and not as a failed proof.
  EXPECT_EQ(host.store().device(deviceId), std::nullopt);

  Link link = connect();
  TestPeer::Options options;
  options.deviceId = deviceId;
  // The peer uses the same empty key as the file. If the host accepted that entry, both sides
  // would hold matching secrets.
  link.peer->resume(Bytes{}, hostId(), options);
  run();

  const TestPeer::State state = link.peer->state();
  EXPECT_FALSE(state.established);
  EXPECT_EQ(
      state.handshakeError,
      HandshakeError::rejected(static_cast<std::uint8_t>(Hello::Status::rejectUnknownDevice)));
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_EQ(*link.established, 0);
}

struct HostInfoCase {
  const char* name;
  std::optional<std::string> model;
  std::optional<std::string> desktop;
};

void PrintTo(const HostInfoCase& c, std::ostream* os) { *os << c.name; }

class HostInfoTest : public SessionTest, public ::testing::WithParamInterface<HostInfoCase> {};

TEST_P(HostInfoTest, CarriesModelAndDesktopOnlyWhenKnown) {
  // Model and desktop reach the session through its dependencies, so they are changed before the
  // link is opened with them.
  Session::Dependencies dependencies = host.dependencies();
  dependencies.model = GetParam().model;
  dependencies.desktop = GetParam().desktop;
  Link link = connect(dependencies);
  link.peer->pair(code());
  run();

  const TestPeer::State state = link.peer->state();
  ASSERT_EQ(state.records.size(), 2u);
  EXPECT_EQ(stringOf(state.records[1].payload),
            jsonText(expectedHostInfo(hostId(), std::nullopt, GetParam().model, GetParam().desktop),
                     JsonKeys::sorted));
}

INSTANTIATE_TEST_SUITE_P(Machine, HostInfoTest,
                         ::testing::Values(HostInfoCase{"unknown", std::nullopt, std::nullopt},
                                           HostInfoCase{"known", "ThinkPad X1 Carbon Gen 11",
                                                        "gnome"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A firmware text that is not UTF-8 must not turn the whole message into "{}".
TEST_F(SessionTest, ScrubbedModelKeepsTheMessageValid) {
  Session::Dependencies dependencies = host.dependencies();
  // The byte 0xFF cannot occur in valid UTF-8. The session has to replace it with U+FFFD, whose
  // UTF-8 form is the three bytes EF BF BD expected below, and leave the rest of the text alone.
  dependencies.model = "Model\xff";
  Link link = connect(dependencies);
  link.peer->pair(code());
  run();
  const auto state = link.peer->state();
  ASSERT_EQ(state.records.size(), 2u);
  const JsonValue info = state.records[1].json();
  EXPECT_EQ(info.value("name", ""), "Test Host");
  EXPECT_EQ(info.value("model", ""), "Model\xEF\xBF\xBD");
}

// --- Refusals --------------------------------------------------------------------------------

struct RejectCase {
  // The table is built outside the fixture, so `start` receives what it needs as arguments,
  // including a `connect` callback bound to the running test.
  const char* name;
  // Starts the refused attempt on `link`; may open other links first.
  std::function<void(SessionTest::Link& link, std::vector<SessionTest::Link>& others,
                     const std::string& code, const Bytes& hostId,
                     std::function<SessionTest::Link()> connect)>
      start;
  // Expected at offset 5 of the host's reply, and again in the error the peer reports.
  std::uint8_t status;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class RejectTest : public SessionTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(RejectTest, AnswersWithTheStatusAndClosesAfterAPause) {
  // Owned by the test body so that a link opened by the case stays alive until the checks are
  // done. Dropping it early could release the code it holds.
  std::vector<Link> others;
  Link link = connect();
  GetParam().start(link, others, code(), hostId(), [this] { return connect(); });
  run();

  TestPeer::State state = link.peer->state();
  // A refusal is the hello alone, with no proof after it.
  ASSERT_EQ(state.handshakeFrames.size(), 1u);
  const Bytes& reply = state.handshakeFrames[0];
  ASSERT_EQ(reply.size(), Hello::kLength);
  // The reply is laid out as 4 bytes of magic, 1 of version, 1 of status and 16 of host id. The
  // other 97 bytes, which make up the full 119, are zero, so a refused peer gets no key from the
  // host.
  EXPECT_EQ(stringOf(ByteView(reply).first(4)), "TSRN");
  EXPECT_EQ(reply[4], 1);
  EXPECT_EQ(reply[5], GetParam().status);
  EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 22), hostId());
  EXPECT_EQ(Bytes(reply.begin() + 22, reply.end()), Bytes(97, 0));
  EXPECT_EQ(state.handshakeError, HandshakeError::rejected(GetParam().status));
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);

  // Anything the peer sends meanwhile is not answered.
  link.peer->sendFrame(Bytes(Hello::kLength, 0x54));
  // Pins the pause at exactly 300 ms: the link is still open after 299 and closed after one more.
  advance(std::chrono::milliseconds(299));
  state = link.peer->state();
  EXPECT_FALSE(state.closed);
  EXPECT_EQ(state.handshakeFrames.size(), 1u);

  advance(std::chrono::milliseconds(1));
  state = link.peer->state();
  EXPECT_TRUE(state.closed);
  EXPECT_FALSE(state.closeError);
  // One close without an error: a refusal ends the link in an orderly way, unlike a malformed
  // hello, which closes with one.
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(std::nullopt));
  EXPECT_EQ(*link.closed, 1);
  EXPECT_TRUE(host.store().devices().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RejectTest,
    ::testing::Values(RejectCase{"version",
                                 [](auto& link, auto&, const std::string& code, const Bytes&,
                                    auto) {
                                   TestPeer::Options options;
                                   // Offset 4 is the version byte. The host speaks version 1, as
                                   // its reply shows, so 2 is refused.
                                   options.editHello = [](Bytes& hello) { hello[4] = 2; };
                                   link.peer->pair(code, options);
                                 },
                                 3},
                      RejectCase{"pairingBusy",
                                 [](auto& link, auto& others, const std::string& code, const Bytes&,
                                    auto connect) {
                                   // A first device is mid-way through pairing and holds the code.
                                   others.push_back(connect());
                                   TestPeer::Options first;
                                   // Without its proof the first pairing never completes, so the
                                   // code is still claimed when the second hello arrives. The
                                   // first device's `pair` must therefore come before the one on
                                   // `link`.
                                   first.sendProof = false;
                                   others.back().peer->pair(code, first);
                                   link.peer->pair(code);
                                 },
                                 2},
                      RejectCase{"unknownDevice",
                                 [](auto& link, auto&, const std::string&, const Bytes& hostId,
                                    auto) { link.peer->resume(randomBytes(32), hostId); },
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Malformed hellos and wrong proofs --------------------------------------------------------

struct BadHelloCase {
  const char* name;
  // Applied to the finished hello just before it is sent, so the rest of the message stays as a
  // regular peer would build it.
  std::function<void(Bytes&)> edit;
  WireError expected;
  bool claimsCode;  // the hello got as far as claiming the pairing code
};

void PrintTo(const BadHelloCase& c, std::ostream* os) { *os << c.name; }

class BadHelloTest : public SessionTest, public ::testing::WithParamInterface<BadHelloCase> {};

TEST_P(BadHelloTest, ClosesAtOnceWithTheErrorAndNoReply) {
  const std::string codeBefore = code();
  Link link = connect();
  TestPeer::Options options;
  options.editHello = GetParam().edit;
  link.peer->pair(codeBefore, options);
  run();

  const TestPeer::State state = link.peer->state();
  EXPECT_TRUE(state.handshakeFrames.empty());
  EXPECT_TRUE(state.closed);
  // Exactly one close, carrying the precise error. There is no status reply and no pause, in
  // contrast to a refusal.
  EXPECT_THAT(link.spy->closeCalls(), ElementsAre(Optional(LinkError(GetParam().expected))));
  EXPECT_EQ(*link.closed, 1);
  // A claimed code is retired when the link ends; an unclaimed one stays.
  EXPECT_EQ(code() != codeBefore, GetParam().claimsCode);
}

// The short cases sit on the edges: 3 bytes cannot hold the magic, 4 hold just that, and 118 is
// one less than a full hello. The last case keeps its length and header and alters offset 62,
// inside the key material after the 22-byte header, so it is the only one that gets as far as
// claiming the code.
INSTANTIATE_TEST_SUITE_P(
    Hellos, BadHelloTest,
    ::testing::Values(
        BadHelloCase{"threeBytes", [](Bytes& h) { h.resize(3); }, WireError::truncated(), false},
        BadHelloCase{"fourBytes", [](Bytes& h) { h.resize(4); }, WireError::truncated(), false},
        BadHelloCase{"cutShort118", [](Bytes& h) { h.resize(118); }, WireError::truncated(), false},
        BadHelloCase{"badMagic", [](Bytes& h) { h[0] = 'X'; }, WireError::badMagic(), false},
        BadHelloCase{"keyNotOnCurve", [](Bytes& h) { h[22 + 40] ^= 0x55; },
                     WireError::badMessage("invalidPublicKey"), true}),
    [](const auto& info) { return std::string(info.param.name); });

struct WrongProofCase {
  const char* name;
  // Chooses between `pair` and `resume`, and with it whether the attempt uses up a pairing code.
  bool pairing;
  bool wrongSecret;  // a wrong code or key rather than a damaged proof
  const char* expected;
};

void PrintTo(const WrongProofCase& c, std::ostream* os) { *os << c.name; }

class WrongProofTest : public SessionTest, public ::testing::WithParamInterface<WrongProofCase> {};

TEST_P(WrongProofTest, ClosesWithTheVerdictAndStoresNothing) {
  // A paired device to resume as.
  Link first = paired();
  const auto device = host.store().device(first.peer->deviceId());
  ASSERT_TRUE(device);
  first.peer->close();
  run();
  // Read after the first pairing, which already replaced the code.
  const std::string codeBefore = code();

  Link link = connect();
  TestPeer::Options options;
  // A peer that holds the wrong secret notices it from the host's proof and would stop there. This
  // makes it send its own proof all the same, so that the host's verdict is what gets tested.
  options.proveAnyway = true;
  // Only one thing is wrong at a time: either the secret, or a proof made with the right secret
  // and then damaged.
  options.wrongProof = !GetParam().wrongSecret;
  if (GetParam().pairing) {
    link.peer->pair(GetParam().wrongSecret ? otherCode(codeBefore) : codeBefore, options);
  } else {
    // The device id is a known one, so the hello is accepted and the failure can come only from
    // the proof.
    options.deviceId = first.peer->deviceId();
    link.peer->resume(GetParam().wrongSecret ? randomBytes(32) : device->key, hostId(), options);
  }
  run();

  const TestPeer::State state = link.peer->state();
  // The host answered with its hello and proof before it judged the client's proof.
  EXPECT_EQ(state.handshakeFrames.size(), 2u);
  EXPECT_TRUE(state.records.empty());
  EXPECT_TRUE(state.closed);
  EXPECT_THAT(link.spy->closeCalls(),
              ElementsAre(Optional(LinkError(WireError::badMessage(GetParam().expected)))));
  // The count rules out a newly added device, and the next check rules out an overwritten key.
  EXPECT_EQ(host.store().devices().size(), 1u);
  EXPECT_EQ(host.store().device(first.peer->deviceId())->key, device->key);
  // A failed pairing retires its code.
  EXPECT_EQ(code() != codeBefore, GetParam().pairing);
  EXPECT_EQ(*link.established, 0);
}

// A wrong secret and a damaged proof give the same text, so the error depends only on whether the
// peer was pairing or resuming.
INSTANTIATE_TEST_SUITE_P(
    Proofs, WrongProofTest,
    ::testing::Values(WrongProofCase{"wrongCode", true, true, "wrong pairing code"},
                      WrongProofCase{"damagedProofWhilePairing", true, false, "wrong pairing code"},
                      WrongProofCase{"wrongKeyOnResume", false, true, "authentication failed"},
                      WrongProofCase{"damagedProofOnResume", false, false,
                                     "authentication failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, AfterAWrongCodeOnlyTheFreshCodePairs) {
  const std::string oldCode = code();
  Link wrong = connect();
  wrong.peer->pair(otherCode(oldCode));
  run();
  // `proveAnyway` is off, so the peer itself finds that the host's proof does not match. The host
  // is still waiting at that point, and closing the link is what makes it retire the code.
  EXPECT_EQ(wrong.peer->state().handshakeError, HandshakeError::badProof(true));
  wrong.peer->close();
  run();
  const std::string freshCode = code();
  ASSERT_NE(freshCode, oldCode);

  Link stale = connect();
  stale.peer->pair(oldCode);
  run();
  EXPECT_EQ(stale.peer->state().handshakeError, HandshakeError::badProof(true));
  stale.peer->close();
  run();

  Link good = connect();
  // Read anew instead of using `freshCode`: the stale attempt claimed the current code too, and
  // that one was retired with its link.
  good.peer->pair(code());
  run();
  EXPECT_TRUE(good.peer->state().established);
  EXPECT_EQ(good.peer->state().records.size(), 2u);
}

struct ExtraBytesCase {
  const char* name;
  std::size_t extra;
};

void PrintTo(const ExtraBytesCase& c, std::ostream* os) { *os << c.name; }

class ExtraHelloBytesTest : public SessionTest,
                            public ::testing::WithParamInterface<ExtraBytesCase> {};

TEST_P(ExtraHelloBytesTest, AreAcceptedAndHashed) {
  Link link = connect();
  TestPeer::Options options;
  const std::size_t extra = GetParam().extra;
  // Appended after the peer has built its hello, so with five extra bytes the host receives 124
  // where the peer counted 119.
  options.editHello = [extra](Bytes& hello) { hello.insert(hello.end(), extra, 0xAB); };
  link.peer->pair(code(), options);
  run();

  const TestPeer::State state = link.peer->state();
  ASSERT_GE(state.handshakeFrames.size(), 1u);
  EXPECT_EQ(state.handshakeFrames[0][5], 0) << "the hello is accepted";
  // The case without extra bytes is the control: it shows that the edit hook alone does not
  // disturb a handshake.
  if (extra == 0) {
    EXPECT_TRUE(state.established);
    EXPECT_FALSE(state.handshakeError);
  } else {
    // The peer hashed only the 119 bytes it built; the host hashed all it received.
    EXPECT_EQ(state.handshakeError, HandshakeError::badProof(true));
  }
}

INSTANTIATE_TEST_SUITE_P(Hellos, ExtraHelloBytesTest,
                         ::testing::Values(ExtraBytesCase{"none", 0}, ExtraBytesCase{"five", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Frame size while unauthenticated --------------------------------------------------------

TEST_F(SessionTest, HoldsAnUnauthenticatedPeerToSmallFrames) {
  // The largest handshake frame is still read (as a hello with extra bytes)...
  Link large = connect();
  TestPeer::Options fits;
  fits.editHello = [](Bytes& hello) { hello.resize(Session::kHandshakeFrameLimit, 0); };
  large.peer->pair(code(), fits);
  run();
  // Two frames, the hello and the proof, show that the padded hello was read and answered. The
  // handshake cannot complete, because the padding is missing from the peer's hash, so
  // `established` would be the wrong thing to check.
  EXPECT_EQ(large.peer->state().handshakeFrames.size(), 2u);
  large.peer->close();
  run();

  // ...one byte more ends the link unread.
  Link tooLarge = connect();
  TestPeer::Options over;
  over.editHello = [](Bytes& hello) { hello.resize(Session::kHandshakeFrameLimit + 1, 0); };
  tooLarge.peer->pair(code(), over);
  run();
  EXPECT_TRUE(tooLarge.peer->state().handshakeFrames.empty());
  EXPECT_TRUE(tooLarge.peer->state().closed);
  EXPECT_EQ(*tooLarge.closed, 1);
}

TEST_F(SessionTest, RaisesTheFrameLimitOnceEstablished) {
  Link link = paired();
  ASSERT_TRUE(link.peer->state().established);
  // The order matters: the small limit is in force from the start of the link, and the large one
  // is set only after the handshake.
  EXPECT_THAT(link.spy->maxFrameLengths(),
              ElementsAre(Session::kHandshakeFrameLimit, FrameTransport::kMaxFrameLength));
  // The payload is 204800 bytes. The check is meaningful only while this exceeds
  // `kHandshakeFrameLimit`, so raise it if that limit ever grows past it.
  link.peer->sendRecord(MsgType::clipboardImageIn, Bytes(200 * 1024, 0x42));
  run();
  EXPECT_FALSE(link.peer->state().closed);
  EXPECT_EQ(link.session->phase(), Session::Phase::established);
}

}  // namespace
}  // namespace tessaranth::test
