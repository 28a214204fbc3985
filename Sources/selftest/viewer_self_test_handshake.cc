// The viewer group's handshake cases: pairing by code, a link with the paired key, the host
// information, ping and pong, a Linux viewer's client information and four refusals, each over
// one in-memory exchange with a real host session.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "selftest/exchange.h"
#include "selftest/fixture_folder.h"
#include "selftest/test_host.h"
#include "selftest/viewer_self_test.h"
#include "viewer/computer_kind.h"
#include "wire/hello.h"
#include "wire/pairing_store.h"
#include "wire/session_keys.h"

namespace tessaranth::ViewerSelfTest {
namespace {

constexpr std::uint64_t kPairedPing = 0x112233445566;
constexpr std::uint64_t kLinuxPing = 1;
constexpr std::string_view kSampleName = "selftest-linux";

// The group's fixture: its folder, the store in it and one test host for every exchange.
// Members go in reverse order: the host before the store, the store (which waits for its last
// save) before its queue, and the folder last.
struct Fixture {
  Fixture(const HostFactory& makeHost, const FolderReport& report)
      : folder("vembarlow-selftest-", report),
        observer(SerialQueue::make("selftest.pairing")),
        store(PairingStore::create(folder.path(), *observer)),
        host(makeHost(store, folder.path())),
        testDevice(randomBytes(16)),
        code(store->currentCode().code),
        pairingKey(SessionKeys::pairingPSK(code)) {}

  FixtureFolder folder;
  std::shared_ptr<SerialQueue> observer;
  std::shared_ptr<PairingStore> store;
  std::unique_ptr<TestHost> host;
  Bytes testDevice;
  std::string code;
  Bytes pairingKey;
};

using Result = Exchange::Result;

// One scenario's exchange; nothing when the fixture or the scenario could not be made.
template <class Build>
std::optional<Result> scenario(Fixture* fixture, Build&& build) {
  if (!fixture) return std::nullopt;
  try {
    return build(Exchange(*fixture->host));
  } catch (...) {
    return std::nullopt;
  }
}

bool refusedAs(const std::optional<Result>& result, const HandshakeError& expected) {
  if (!result) return false;
  const std::optional<HandshakeError> error = result->handshakeError();
  return error && *error == expected;
}

std::string outcomeText(const std::optional<Result>& result) {
  return result ? result->outcome() : "no exchange";
}

}  // namespace

HostFactory testHost() {
  return [](std::shared_ptr<PairingStore> store, const std::filesystem::path& folder) {
    return std::make_unique<TestHost>(std::move(store), folder);
  };
}

void handshake(const Check& check, const HostFactory& makeHost, const FolderReport& report) {
  // The folder goes with the fixture on every way out, also when a scenario failed.
  std::unique_ptr<Fixture> owned;
  try {
    owned = std::make_unique<Fixture>(makeHost, report);
  } catch (...) {
    // Every case below then fails on its own.
  }
  Fixture* fixture = owned.get();
  const auto hostId = [&] { return fixture ? fixture->store->hostId() : Bytes(); };

  // 1: pairing by code.
  const std::optional<Result> pairing = scenario(fixture, [&](const Exchange& exchange) {
    return exchange.run(ClientHandshake(Hello::kModePair, fixture->pairingKey, fixture->testDevice,
                                        std::nullopt, Bytes(16, 9)));
  });
  check(outcomeOf([&] { return pairing && !pairing->error && pairing->hostId == hostId(); }),
        "handshake: pairing verified (" + outcomeText(pairing) + ")");
  check(outcomeOf([&] {
          if (!pairing || !pairing->paired || pairing->paired->size() != 32) return false;
          const auto device = fixture->store->device(fixture->testDevice);
          return device && device->key == *pairing->paired;
        }),
        "handshake: PAIRED carries the device key");
  check(outcomeOf([&] {
          if (!pairing || !pairing->hostInfo || pairing->hostInfo->empty()) return false;
          const JsonValue& info = *pairing->hostInfo;
          const std::vector<std::string> caps = {
              "buttons", "gestures", "release",  "keyRepeat", "clipboardImage", "takeover",
              "regions", "windows",  "displays", "fling",     "pieces"};
          return info.value("name", JsonValue()) == "Test Mac" && info.contains("caps") &&
                 info["caps"].is_array() && info["caps"] == JsonValue(caps);
        }),
        "handshake: HOST_INFO with caps");
  const Bytes deviceKey = pairing && pairing->paired ? *pairing->paired : Bytes();

  // 2: a link with the paired device's key.
  const std::optional<Result> paired = scenario(fixture, [&](const Exchange& exchange) {
    return exchange.run(
        ClientHandshake(Hello::kModeResume, deviceKey, fixture->testDevice, hostId(), std::nullopt),
        kPairedPing);
  });
  check(outcomeOf([&] { return paired && !paired->error && paired->pong == kPairedPing; }),
        "handshake: paired link, PING → PONG (" + outcomeText(paired) + ")");
  check(outcomeOf([&] {
          if (!paired || paired->paired || !paired->hostInfo) return false;
          const JsonValue& info = *paired->hostInfo;
          return info.contains("hostId") && info["hostId"].is_string() &&
                 info["hostId"].get<std::string>() == hex(hostId());
        }),
        "handshake: no PAIRED when already paired");

  // 3: a Linux computer introduces itself before its ping.
  const std::optional<Result> linuxViewer = scenario(fixture, [&](const Exchange& exchange) {
    JsonValue info = JsonValue::object();
    info["client"] = "linux";
    info["edition"] = "linux";
    info["name"] = std::string(kSampleName);
    info["decoders"] = JsonValue::array({"avc"});
    info["pairOnly"] = true;
    return exchange.run(
        ClientHandshake(Hello::kModeResume, deviceKey, fixture->testDevice, hostId(), std::nullopt),
        kLinuxPing, std::move(info));
  });
  check(outcomeOf([&] {
          if (!linuxViewer || linuxViewer->pong != kLinuxPing) return false;
          const auto device = fixture->store->device(fixture->testDevice);
          return device && device->kind && computerKindFrom(*device->kind) == ComputerKind::linux &&
                 device->name == kSampleName;
        }),
        "host: a Linux viewer is kept as a Linux computer");

  // 4 to 7: the refusals.
  const std::optional<Result> wrongCode = scenario(fixture, [&](const Exchange& exchange) {
    return exchange.run(ClientHandshake(Hello::kModePair, SessionKeys::pairingPSK("KKKK3333"),
                                        randomBytes(16), std::nullopt, std::nullopt));
  });
  check(outcomeOf([&] { return refusedAs(wrongCode, HandshakeError::badProof(true)); }),
        "handshake: wrong code fails");
  const std::optional<Result> unknown = scenario(fixture, [&](const Exchange& exchange) {
    return exchange.run(ClientHandshake(Hello::kModeResume, randomBytes(32), randomBytes(16),
                                        std::nullopt, std::nullopt));
  });
  check(outcomeOf([&] { return refusedAs(unknown, HandshakeError::rejected(1)); }),
        "handshake: unknown device refused");
  const std::optional<Result> thisComputer = scenario(fixture, [&](const Exchange& exchange) {
    return exchange.run(ClientHandshake(Hello::kModeResume, deviceKey, fixture->testDevice,
                                        std::nullopt, hostId()));
  });
  check(outcomeOf([&] { return refusedAs(thisComputer, HandshakeError::thisComputer()); }),
        "handshake: this Mac is refused");
  const std::optional<Result> otherComputer = scenario(fixture, [&](const Exchange& exchange) {
    return exchange.run(ClientHandshake(Hello::kModeResume, deviceKey, fixture->testDevice,
                                        randomBytes(16), std::nullopt));
  });
  check(outcomeOf([&] { return refusedAs(otherComputer, HandshakeError::otherComputer()); }),
        "handshake: a different Mac is refused");
}

}  // namespace tessaranth::ViewerSelfTest
