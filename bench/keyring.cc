// A remembered phone unlock secret read through the store the host uses (the keyring's own thread,
// the completion on the main queue) beside libsecret's plain synchronous lookup of the same item,
// in one run against a private keyring that this program starts with scripts/test-keyring.sh.
// The store's hops between queues should cost next to nothing beside the keyring's own round
// trips (target: median within 1 ms of the plain lookup's). The same holds for a viewer's host key
// asked for with an empty cache, as a link does when it starts: the viewer store waits on its
// link's thread for the keyring's answer.
//
// Prints `latency phone-unlock-secret <median ms> <p95 ms>`,
// `latency keyring-raw-lookup <median ms> <p95 ms>` and `latency viewer-key-cold <median ms> <p95
// ms>`.

#include <libsecret/secret.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "phone/keyring_phone_unlock_store.h"
#include "platform/secret_store.h"
#include "report.h"
#include "support/temp_folder.h"
#include "support/test_keyring.h"
#include "viewer/viewer_keyring.h"
#include "viewer/viewer_store.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 300;
constexpr char kPhone[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
constexpr char kHost[] = "f9e8d7c6b5a493827160f5e4d3c2b1a0";

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The store's schema, for libsecret's own lookup of the same item.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema made{};
    made.name = "com.ostravaneworks.tessaranth.Secret";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &kSchema;
}

// Runs the main queue until `done` holds (10 s at most).
void runUntil(MainQueue& main, const bool& done) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!done && Clock::now() < until) main.runFor(std::chrono::milliseconds(50));
  if (!done) throw std::runtime_error("the keyring did not answer within 10 s");
}

void run() {
  test::PrivateKeyring keyring;  // sets DBUS_SESSION_BUS_ADDRESS for this process
  if (!keyring.running()) throw std::runtime_error("the private keyring did not start");

  MainQueue main;
  bool loaded = false;
  const std::string service = KeyringPhoneUnlockStore::serviceFor("bench");
  auto secrets = SecretStore::start({});
  auto store = KeyringPhoneUnlockStore::make(secrets, main, service, [&] { loaded = true; });
  runUntil(main, loaded);
  if (!store->available()) throw std::runtime_error("no Secret Service on the private bus");
  bool saved = false;
  bool ok = false;
  store->save("2580", kPhone, "Bench phone", [&](std::optional<SecretStore::Refusal> refusal) {
    ok = !refusal;
    saved = true;
  });
  runUntil(main, saved);
  if (!ok) throw std::runtime_error("the keyring refused the bench's secret");

  const auto ours = [&] {
    bool answered = false;
    std::optional<std::string> secret;
    const auto start = Clock::now();
    store->secret(kPhone, [&](PhoneUnlockStore::Read found) {
      secret = std::move(found.secret);
      answered = true;
      main.stop();
    });
    main.run();
    const double millis = millisSince(start);
    if (!answered || secret != "2580") throw std::runtime_error("the store read a wrong secret");
    return millis;
  };
  const auto raw = [&] {
    const auto start = Clock::now();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service",
                                                service.c_str(), "account", kPhone, nullptr);
    const double millis = millisSince(start);
    const bool right = secret && std::string(secret) == "2580";
    secret_password_free(secret);
    if (error) g_error_free(error);
    if (!right) throw std::runtime_error("libsecret read a wrong secret");
    return millis;
  };

  // A paired host's key, put in the keyring by the viewer store.
  test::TempFolder viewerFolder("bench-viewer");
  const auto viewerKeyring =
      ViewerKeyring::secretService(secrets, ViewerKeyring::serviceFor("bench"));
  const Bytes hostKey(32, 0x5A);
  {
    auto viewer = ViewerStore::create(viewerFolder.path(), main, viewerKeyring);
    ViewerHost host;
    host.id = kHost;
    host.name = "Bench host";
    host.pairedAt = std::chrono::system_clock::now();
    bool added = false;
    viewer->add(host, hostKey, [&](bool) { added = true; });
    runUntil(main, added);
    if (viewer->host(kHost) == std::nullopt) throw std::runtime_error("the host was not stored");
  }
  // A fresh store each round, so the key comes from the keyring, not from the cache.
  const auto viewerCold = [&] {
    auto viewer = ViewerStore::create(viewerFolder.path(), main, viewerKeyring);
    const auto start = Clock::now();
    const std::optional<Bytes> key = viewer->key(kHost);
    const double millis = millisSince(start);
    if (key != hostKey) throw std::runtime_error("the viewer store read a wrong key");
    return millis;
  };

  ours();
  raw();
  viewerCold();
  std::vector<double> oursMillis;
  std::vector<double> rawMillis;
  std::vector<double> viewerMillis;
  for (int round = 0; round < kRounds; ++round) {
    rawMillis.push_back(raw());
    oursMillis.push_back(ours());
    viewerMillis.push_back(viewerCold());
  }
  bench::printLatency("phone-unlock-secret", oursMillis);
  bench::printLatency("keyring-raw-lookup", rawMillis);
  bench::printLatency("viewer-key-cold", viewerMillis);
  {
    auto viewer = ViewerStore::create(viewerFolder.path(), main, viewerKeyring);
    viewer->remove(kHost);
  }
  bool cleared = false;
  store->forget(kPhone, [&](std::optional<SecretStore::Refusal>) { cleared = true; });
  runUntil(main, cleared);
}

}  // namespace
}  // namespace tessaranth

int main() {
  // The keyring script is found through the source folder, wherever the bench runs from.
  ::setenv("TESSARANTH_SOURCE_DIR", TESSARANTH_SOURCE_ROOT, 0);
  try {
    tessaranth::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_keyring: %s\n", e.what());
    return 1;
  }
  return 0;
}
