#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/logged_lines.h"
#include "support/scripted_host_link.h"
#include "support/viewer_controller_rig.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_session.h"
#include "wire/json.h"
#include "wire/pairing_code.h"
#include "wire/session_keys.h"

namespace tessaranth::test {
namespace {

// The lines under test go to standard error only when verbose; read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

const Bytes kHostId = Bytes(16, 0xab);
const std::string kHostHex = "abababababababababababababababab";
const Bytes kKey = Bytes(32, 0x5c);
const std::string kRoom = std::string(64, 'e');
const std::string kCode = "7K3MQ9XZ";
constexpr std::uint8_t kHostInfo = 1;
constexpr std::uint8_t kPaired = 2;
const std::string kLinuxSentence =
    "Type the 8-character code from that computer's Vembarlow window or from vembarlow-host pair "
    "(or paste its pairing link).";
const std::string kOtherSentence =
    "Type the 8-character code the other computer shows (or paste its pairing link).";
const std::string kPickSentence =
    "Pick a computer under Nearby, or paste its pairing link or address.";

// The "viewer: " lines a piece of work logs, without the "[host] " before them.
std::vector<std::string> viewerLines(const std::function<void()>& work) {
  return loggedLines(work, "viewer: pair");
}

NearbyComputer computer(const std::string& id, const std::string& address, HostSystem system) {
  return {id, "Picked", DirectEndpoint::from(address, 52701), system};
}

// pair() on the controller rig: the attempt races over scripted routes on the pairing queue, a
// scripted host answers on the route the test picks.
class PairComputerTest : public ::testing::Test {
 protected:
  // Every attempt ends (its race times out, a won link closes), so nothing is left holding it.
  void TearDown() override { rig.advance(std::chrono::seconds(30)); }

  void pair(const std::string& link, const std::string& code,
            std::optional<NearbyComputer> nearby = std::nullopt) {
    lines = viewerLines([&] {
      rig.controller->pair(link, code, nearby, [this](bool ok) { completions.push_back(ok); });
      rig.settle();
    });
  }

  // The host at dial `index` proves itself with `code` and answers as a Linux host called
  // Studio; then everything settles.
  void hostAnswers(const std::string& code, std::size_t index = 0,
                   std::string address = "192.168.1.20") {
    auto transport = rig.routes->dials.at(index)->connect(address, 52701);
    ScriptedHostLink host(transport, SessionKeys::pairingPSK(PairingCode::normalize(code)),
                          kHostId);
    host.send(kHostInfo, R"({"name":"Studio","os":"linux","desktop":"gnome","caps":[]})");
    Bytes paired = kKey;
    const Bytes json = bytesOf(R"({"name":"Studio"})");
    paired.insert(paired.end(), json.begin(), json.end());
    const auto more = viewerLines([&] {
      host.send(kPaired, paired);
      rig.settle();
    });
    lines.insert(lines.end(), more.begin(), more.end());
  }

  std::vector<std::string> dialled() const {
    std::vector<std::string> texts;
    for (const auto& dial : rig.routes->dials) texts.push_back(dial->endpoint.text());
    return texts;
  }

  ViewerControllerRig rig;
  std::vector<bool> completions;
  std::vector<std::string> lines;
};

// A code typed in lower case with a hyphen and a picked computer: the normalised code, the
// picked computer's address alone, the standard port, no relay.
TEST_F(PairComputerTest, TypedCodeWithAPickedComputer) {
  rig.controller->showConnect();
  pair("", "7k3m-q9xz", computer("0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "192.168.1.50", {}));
  EXPECT_EQ(lines, std::vector<std::string>{"viewer: pairing (1 address(es))"});
  EXPECT_EQ(dialled(), std::vector<std::string>{"192.168.1.50:52701"});
  EXPECT_TRUE(rig.state().pairing.get());
  EXPECT_TRUE(completions.empty());

  hostAnswers(kCode);
  EXPECT_EQ(completions, std::vector<bool>{true});
  EXPECT_EQ(lines.back(), "viewer: paired with Studio (Linux)");
  EXPECT_FALSE(rig.state().pairing.get());
  EXPECT_EQ(rig.state().pairError.get(), std::nullopt);
  // Stored with its key, the connect window closed, the new host's window open and active.
  const auto stored = rig.viewerStore->host(kHostHex);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Studio");
  EXPECT_EQ(stored->port, 52701);
  EXPECT_EQ(rig.keyring->item(kHostHex)->secret, hex(kKey));
  EXPECT_FALSE(rig.windows.connectShown);
  EXPECT_EQ(rig.windows.connectCloses, 1);
  ASSERT_EQ(rig.windows.made->size(), 1u);
  EXPECT_EQ(rig.windows.made->at(0).shows, std::vector<bool>{true});
  EXPECT_EQ(rig.state().open.get(), std::set<std::string>{kHostHex});
  EXPECT_EQ(rig.state().hosts->size(), 1u);
}

// The pairing link's code wins over the code field; the client information is this computer's,
// in its Linux values, with no window yet.
TEST_F(PairComputerTest, TheLinksCodeWinsAndTheClientInformationIsLinuxs) {
  pair("tessaranth://pair?c=AAAA-2222&a=192.0.2.5", kCode);
  EXPECT_EQ(dialled(), std::vector<std::string>{"192.0.2.5:52701"});
  auto transport = rig.routes->dials.at(0)->connect("192.0.2.5", 52701);
  ScriptedHostLink host(transport, SessionKeys::pairingPSK("AAAA2222"), kHostId);
  host.send(kHostInfo, R"({"name":"Studio","caps":[]})");
  Bytes paired = kKey;
  const Bytes json = bytesOf(R"({"name":"Studio"})");
  paired.insert(paired.end(), json.begin(), json.end());
  lines = viewerLines([&] {
    host.send(kPaired, paired);
    rig.settle();
  });
  EXPECT_EQ(completions, std::vector<bool>{true});
  const auto records = host.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().first, byteOf(MsgType::clientInfo));
  const JsonValue info = jsonObject(records.back().second);
  EXPECT_EQ(info["client"], "linux");
  EXPECT_EQ(info["edition"], "linux");
  EXPECT_EQ(info["name"], "Desk");
  EXPECT_EQ(info["model"], "Test Model");
  EXPECT_EQ(info["build"], 42);
  EXPECT_EQ(info["version"], "1.2.3");
  EXPECT_EQ(info["localCursor"], true);
  EXPECT_EQ(info["decoders"], JsonValue::array({"hevc", "avc"}));
  EXPECT_EQ(info["maxPixels"], 33177600);
  EXPECT_EQ(info["viewport"], (JsonValue{{"w", 0}, {"h", 0}, {"dpi", 0}}));
  EXPECT_EQ(info["clipboard"], JsonValue::array({"text", "image"}));
  EXPECT_EQ(info["settings"], JsonValue::object());
  EXPECT_EQ(info["hostId"], hex(rig.pairing->hostId()));
  EXPECT_EQ(info["pairOnly"], true);
  EXPECT_EQ(lines.back(), "viewer: paired with Studio (Mac)");
}

// A link with a code, the id of a computer browsing sees, two addresses and a room, nothing
// picked: the cached endpoint first, then the addresses at the link's port, and the relay.
TEST_F(PairComputerTest, CachedEndpointAddressesAndTheRelay) {
  ServiceInstance seen;
  seen.name = "Workshop";
  seen.address = "192.0.2.30";
  seen.port = 52701;
  seen.txt = {{"id", kHostHex}, {"n", "Workshop"}};
  rig.controller->browser().update({seen});
  pair("tessaranth://pair?id=" + kHostHex + "&c=" + kCode +
           "&a=192.0.2.5,192.0.2.6&p=52799&r=" + kRoom,
       "");
  EXPECT_EQ(lines, std::vector<std::string>{"viewer: pairing (3 address(es) and the relay)"});
  rig.advance(std::chrono::seconds(3));
  EXPECT_EQ(dialled(),
            (std::vector<std::string>{"192.0.2.30:52701", "192.0.2.5:52799", "192.0.2.6:52799"}));
  ASSERT_EQ(rig.routes->relays.size(), 1u);
  EXPECT_EQ(rig.routes->relays[0]->url, "wss://relay.example.org/v1/phone/" + kRoom);
}

// A room without a relay base gives no relay route.
TEST_F(PairComputerTest, ARoomWithoutARelayBase) {
  ViewerControllerRig off([](ViewerController::Dependencies& deps) { deps.relayBase.reset(); });
  std::vector<bool> done;
  off.controller->pair("tessaranth://pair?c=" + kCode + "&r=" + kRoom, "", std::nullopt,
                       [&](bool ok) { done.push_back(ok); });
  off.settle();
  EXPECT_EQ(done, std::vector<bool>{false});
  EXPECT_EQ(off.state().pairError.get(), kPickSentence);
}

// With browsing failed, nothing can be picked under Nearby: the refusal does not send the user
// there.
TEST_F(PairComputerTest, WithBrowsingFailedTheRefusalNamesOnlyTheLinkOrAddress) {
  rig.state().browsingFailed = true;
  std::vector<bool> done;
  rig.controller->pair(kCode, "", std::nullopt, [&](bool ok) { done.push_back(ok); });
  rig.settle();
  EXPECT_EQ(done, std::vector<bool>{false});
  EXPECT_EQ(rig.state().pairError.get(), "Paste the other computer's pairing link or address.");
}

// Refusals before any attempt: the sentence, completion false, `pairing` untouched.
TEST_F(PairComputerTest, RefusalsBeforeAnAttempt) {
  const NearbyComputer linux = computer(kHostHex, "192.0.2.9", HostSystem::gnome());
  struct Case {
    std::string name;
    std::string link;
    std::string code;
    std::optional<NearbyComputer> nearby;
    std::string sentence;
  } cases[] = {
      {"bare code, nothing picked", kCode, "", std::nullopt, kPickSentence},
      {"seven symbols, a Linux host's link", "tessaranth://pair?a=192.0.2.5&o=linux", "7K3MQ9X",
       std::nullopt, kLinuxSentence},
      {"seven symbols, a link of no system", "tessaranth://pair?a=192.0.2.5", "7K3MQ9X",
       std::nullopt, kOtherSentence},
      {"no code, a picked Linux computer", "", "", linux, kLinuxSentence},
      {"no code, nothing", "", "", std::nullopt, kOtherSentence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    completions.clear();
    pair(c.link, c.code, c.nearby);
    EXPECT_EQ(completions, std::vector<bool>{false});
    EXPECT_EQ(rig.state().pairError.get(), c.sentence);
    EXPECT_FALSE(rig.state().pairing.get());
    EXPECT_TRUE(rig.routes->dials.empty());
    EXPECT_TRUE(lines.empty());
  }
  // The next call clears the sentence first.
  pair("", kCode, computer(kHostHex, "192.0.2.9", {}));
  EXPECT_EQ(rig.state().pairError.get(), std::nullopt);
}

// The link's addresses join the host's own, each once, and at most 8 are kept.
TEST_F(PairComputerTest, AddressesMergeAndAreCapped) {
  std::string addresses = "192.168.1.20";
  for (int i = 1; i <= 9; ++i) addresses += ",10.0.0." + std::to_string(i);
  pair("tessaranth://pair?c=" + kCode + "&a=" + addresses, "");
  rig.advance(std::chrono::milliseconds(100));
  hostAnswers(kCode, 0, "192.168.1.20");
  const auto stored = rig.viewerStore->host(kHostHex);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->addresses,
            (std::vector<std::string>{"192.168.1.20", "10.0.0.1", "10.0.0.2", "10.0.0.3",
                                      "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7"}));
}

// A failed attempt publishes the sentence for the host's system and stores nothing.
TEST_F(PairComputerTest, AFailedAttemptPublishesItsSentence) {
  pair("", kCode, computer(kHostHex, "192.0.2.9", HostSystem::gnome()));
  rig.routes->dials.at(0)->fail(NetworkError{NetworkError::Category::system,
                                             std::make_error_code(std::errc::connection_refused),
                                             "refused"});
  const auto more = viewerLines([&] {
    rig.settle();
    rig.advance(ViewerPairing::kRaceTimeout);
    rig.settle();
  });
  EXPECT_EQ(completions, std::vector<bool>{false});
  ASSERT_TRUE(rig.state().pairError->has_value());
  EXPECT_FALSE(rig.state().pairing.get());
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0], "viewer: pairing failed: " + **rig.state().pairError);
  EXPECT_TRUE(rig.viewerStore->hosts().empty());
  EXPECT_TRUE(rig.windows.made->empty());
}

// A result that arrives after the quit does nothing at all.
TEST_F(PairComputerTest, AResultAfterTheQuitDoesNothing) {
  pair("", kCode, computer(kHostHex, "192.0.2.9", {}));
  rig.controller->closeAll();
  hostAnswers(kCode);
  EXPECT_TRUE(completions.empty());
  EXPECT_TRUE(rig.viewerStore->hosts().empty());
  EXPECT_TRUE(rig.windows.made->empty());
}

}  // namespace
}  // namespace tessaranth::test
