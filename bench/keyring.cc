// A remembered phone unlock secret read through the store the host uses (the keyring's own thread,
// the completion on the main queue) beside libsecret's plain synchronous lookup of the same item,
// in one run against a private keyring that this program starts with scripts/test-keyring.sh.
// The store's hops between queues should cost next to nothing beside the keyring's own round
// trips (target: median within 1 ms of the plain lookup's).
//
// Prints `latency phone-unlock-secret <median ms> <p95 ms>` and
// `latency keyring-raw-lookup <median ms> <p95 ms>`.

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
#include "support/test_keyring.h"

namespace tessaranth {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 300;
constexpr char kPhone[] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";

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
  auto store =
      KeyringPhoneUnlockStore::make(SecretStore::start({}), main, service, [&] { loaded = true; });
  runUntil(main, loaded);
  if (!store->available()) throw std::runtime_error("no Secret Service on the private bus");
  bool saved = false;
  bool ok = false;
  store->save("2580", kPhone, "Bench phone", [&](bool kept) {
    ok = kept;
    saved = true;
  });
  runUntil(main, saved);
  if (!ok) throw std::runtime_error("the keyring refused the bench's secret");

  const auto ours = [&] {
    bool answered = false;
    std::optional<std::string> secret;
    const auto start = Clock::now();
    store->secret(kPhone, [&](std::optional<std::string> found) {
      secret = std::move(found);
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

  ours();
  raw();
  std::vector<double> oursMillis;
  std::vector<double> rawMillis;
  for (int round = 0; round < kRounds; ++round) {
    rawMillis.push_back(raw());
    oursMillis.push_back(ours());
  }
  bench::printLatency("phone-unlock-secret", oursMillis);
  bench::printLatency("keyring-raw-lookup", rawMillis);
  store->forget(kPhone);
  bool cleared = false;
  store->secret(kPhone, [&](std::optional<std::string>) { cleared = true; });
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
