// The secret store where no keyring answers: no Secret Service on the bus, no bus at all, and a
// service that takes calls without ever answering. Nothing is found, every write is refused,
// the store logs once rather than per call, and the bound ends every wait while the main queue
// runs on. A service that turns up later is used from the next call on.

#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "support/private_system_bus.h"
#include "support/test_keyring.h"

namespace tessaranth::test {
namespace {

using Kind = SecretStore::Refusal::Kind;

// The store's log lines, which arrive on its own thread.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard guard(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> taken() {
    std::lock_guard guard(mutex);
    return lines;
  }
};

// Runs the main queue until `done` holds (at most 30 s of real time).
void runUntil(MainQueue& main, const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) main.runFor(std::chrono::milliseconds(10));
}

// The test item's secret as a lookup answers it, on `main`.
SecretStore::Found findPhone(SecretStore& store, MainQueue& main) {
  std::optional<SecretStore::Found> answer;
  store.find("tessaranth test", "phone", main,
             [&](SecretStore::Found found) { answer = std::move(found); });
  runUntil(main, [&] { return answer.has_value(); });
  EXPECT_TRUE(answer) << "no answer to the lookup";
  return answer.value_or(SecretStore::Found{});
}

struct Answers {
  std::optional<bool> available;
  std::optional<std::optional<std::string>> secret;
  std::optional<SecretStore::Listed> accounts;
  std::optional<std::optional<SecretStore::Refusal>> stored;
  std::optional<std::optional<SecretStore::Refusal>> cleared;
  bool complete() const { return available && secret && accounts && stored && cleared; }
};

// Every call at once, right after the start, as the host makes them.
Answers askEverything(MainQueue& main, SecretStore& store) {
  Answers answers;
  store.whenStarted(main, [&](bool available) { answers.available = available; });
  store.lookup("tessaranth test", "phone", main,
               [&](std::optional<std::string> secret) { answers.secret = std::move(secret); });
  store.accounts("tessaranth test", main,
                 [&](SecretStore::Listed listed) { answers.accounts = std::move(listed); });
  store.store("tessaranth test", "phone", "label", "1234", true, main,
              [&](std::optional<SecretStore::Refusal> refusal) { answers.stored = refusal; });
  store.clear("tessaranth test", "phone", main,
              [&](std::optional<SecretStore::Refusal> refusal) { answers.cleared = refusal; });
  runUntil(main, [&] { return answers.complete(); });
  return answers;
}

TEST(SecretStoreTest, WithoutAServiceNothingIsFoundWritesAreRefusedAndOneLineIsLogged) {
  PrivateSystemBus bus(BusKind::session);  // a session bus on which nobody owns the service
  ASSERT_TRUE(bus.running());
  struct Case {
    const char* name;
    std::optional<std::string> address;  // DBUS_SESSION_BUS_ADDRESS; nothing: unset
  };
  // XDG_RUNTIME_DIR names a folder without a bus socket, so "unset" means no bus at all.
  ::setenv("XDG_RUNTIME_DIR", bus.directory().c_str(), 1);
  for (const Case& c : {Case{"no session bus", std::nullopt},
                        Case{"no bus at the address", "unix:path=" + bus.directory() + "/none"},
                        Case{"a bus without the service", bus.address()}}) {
    SCOPED_TRACE(c.name);
    if (c.address) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    MainQueue main;
    Lines log;
    auto store = SecretStore::start({std::chrono::seconds(5), log.sink()});
    const Answers answers = askEverything(main, *store);
    ASSERT_TRUE(answers.complete());
    EXPECT_FALSE(*answers.available);
    EXPECT_FALSE(store->available());
    EXPECT_EQ(*answers.secret, std::nullopt);
    EXPECT_TRUE(answers.accounts->accounts.empty());
    ASSERT_TRUE(answers.accounts->failure);
    EXPECT_EQ(answers.accounts->failure->kind, Kind::noService);
    ASSERT_TRUE(*answers.stored);
    EXPECT_EQ((*answers.stored)->kind, Kind::noService);
    EXPECT_NE((*answers.stored)->code, 0);
    ASSERT_TRUE(*answers.cleared);
    EXPECT_EQ((*answers.cleared)->kind, Kind::noService);

    // Later calls are answered at once, and none of them logs.
    std::optional<std::optional<std::string>> again;
    store->lookup("tessaranth test", "phone", main, [&](auto secret) { again = secret; });
    runUntil(main, [&] { return again.has_value(); });
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::nullopt);
    const auto lines = log.taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("keyring: no Secret Service (")) << lines[0];
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
}

TEST(SecretStoreTest, AServiceThatStartsAfterTheStoreIsUsedFromTheNextCall) {
  PrivateSystemBus bus(BusKind::session);  // nobody owns the service yet
  ASSERT_TRUE(bus.running());
  MainQueue main;
  Lines log;
  auto store = SecretStore::start({std::chrono::seconds(5), log.sink()});
  auto find = [&] { return findPhone(*store, main); };
  // Each call looks for the service again, and is refused while there is none.
  for (int i = 0; i < 3; ++i) {
    const SecretStore::Found found = find();
    EXPECT_EQ(found.secret, std::nullopt);
    ASSERT_TRUE(found.unreachable);
    EXPECT_EQ(found.unreachable->kind, Kind::noService);
  }
  EXPECT_FALSE(store->available());

  // The keyring starts, as it may after this program at login.
  OneItemSecretService service(bus.address(), "tessaranth test", "phone", "2468");
  ASSERT_TRUE(service.running());
  const SecretStore::Found found = find();
  EXPECT_EQ(found.secret, "2468");
  EXPECT_FALSE(found.unreachable) << found.unreachable->reason;
  EXPECT_TRUE(store->available());
  std::optional<bool> available;
  store->whenStarted(main, [&](bool is) { available = is; });
  runUntil(main, [&] { return available.has_value(); });
  EXPECT_EQ(available, true);

  // One line for the outage and one for its end, however many calls met it.
  const auto lines = log.taken();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("keyring: no Secret Service (")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("); each later call looks for it again")) << lines[0];
  EXPECT_EQ(lines[1], "keyring: the Secret Service answers now");
}

TEST(SecretStoreTest, AServiceThatGoesAwayIsNoServiceAndIsLookedForAgain) {
  PrivateSystemBus bus(BusKind::session);
  ASSERT_TRUE(bus.running());
  MainQueue main;
  Lines log;
  auto service =
      std::make_unique<OneItemSecretService>(bus.address(), "tessaranth test", "phone", "2468");
  ASSERT_TRUE(service->running());
  auto store = SecretStore::start({std::chrono::seconds(5), log.sink()});
  auto find = [&] { return findPhone(*store, main); };
  ASSERT_EQ(find().secret, "2468");
  ASSERT_TRUE(store->available());

  // The keyring stops while the program runs: the calls that find it gone say there is none,
  // and from then on the store has none, until a call finds one again.
  service.reset();
  const SecretStore::Found gone = find();
  EXPECT_EQ(gone.secret, std::nullopt);
  ASSERT_TRUE(gone.unreachable);
  EXPECT_EQ(gone.unreachable->kind, Kind::noService) << gone.unreachable->reason;
  EXPECT_FALSE(store->available());
  std::optional<std::optional<SecretStore::Refusal>> stored;
  std::optional<std::optional<SecretStore::Refusal>> cleared;
  store->store("tessaranth test", "phone", "label", "1234", true, main,
               [&](std::optional<SecretStore::Refusal> refusal) { stored = refusal; });
  store->clear("tessaranth test", "phone", main,
               [&](std::optional<SecretStore::Refusal> refusal) { cleared = refusal; });
  runUntil(main, [&] { return stored && cleared; });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->kind, Kind::noService);
  ASSERT_TRUE(cleared && *cleared);
  EXPECT_EQ((*cleared)->kind, Kind::noService);
  EXPECT_FALSE(store->available());

  OneItemSecretService again(bus.address(), "tessaranth test", "phone", "1357");
  ASSERT_TRUE(again.running());
  EXPECT_EQ(find().secret, "1357");
  EXPECT_TRUE(store->available());

  // One line for the outage and one for its end.
  const auto lines = log.taken();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("keyring: the Secret Service is gone (")) << lines[0];
  EXPECT_EQ(lines[1], "keyring: the Secret Service answers now");
}

TEST(SecretStoreTest, AServiceThatNeverAnswersCostsTheBoundWhileTheMainQueueRuns) {
  PrivateSystemBus bus(BusKind::session);
  ASSERT_TRUE(bus.running());
  SilentSecretService silent(bus.address(), false);
  ASSERT_TRUE(silent.running());

  MainQueue main;
  int ticks = 0;
  ScopedTimer ticking = main.every(std::chrono::milliseconds(20), [&] { ++ticks; });
  Lines log;
  auto store = SecretStore::start({std::chrono::milliseconds(400), log.sink()});
  const Answers answers = askEverything(main, *store);
  ASSERT_TRUE(answers.complete());
  EXPECT_GT(ticks, 0);
  EXPECT_FALSE(*answers.available);
  EXPECT_EQ(*answers.secret, std::nullopt);
  EXPECT_TRUE(answers.accounts->accounts.empty());
  // Refused for want of an answer: GIO's "cancelled" (19), whether the call's own bound or the
  // start's ended first.
  ASSERT_TRUE(answers.accounts->failure);
  EXPECT_EQ(answers.accounts->failure->code, 19);
  ASSERT_TRUE(*answers.stored);
  EXPECT_EQ((*answers.stored)->code, 19);
  const auto lines = log.taken();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "keyring: no Secret Service (no answer within 400 ms); each later call "
                       "looks for it again"),
            1);
}

TEST(SecretStoreTest, ACallTheServiceNeverAnswersEndsAtTheBound) {
  PrivateSystemBus bus(BusKind::session);
  ASSERT_TRUE(bus.running());
  SilentSecretService silent(bus.address(), true);
  ASSERT_TRUE(silent.running());

  MainQueue main;
  Lines log;
  auto store = SecretStore::start({std::chrono::milliseconds(400), log.sink()});
  const Answers answers = askEverything(main, *store);
  ASSERT_TRUE(answers.complete());
  EXPECT_TRUE(*answers.available);
  EXPECT_EQ(*answers.secret, std::nullopt);
  EXPECT_TRUE(answers.accounts->accounts.empty());
  ASSERT_TRUE(answers.accounts->failure);
  EXPECT_EQ(answers.accounts->failure->kind, Kind::timedOut);
  ASSERT_TRUE(*answers.stored);
  EXPECT_EQ((*answers.stored)->kind, Kind::timedOut);
  ASSERT_TRUE(*answers.cleared);
  EXPECT_EQ((*answers.cleared)->kind, Kind::timedOut);
  const auto lines = log.taken();
  for (const char* what : {"lookup", "list of accounts", "write", "removal"}) {
    const std::string line =
        std::string("keyring: no answer within 400 ms; the ") + what + " is given up";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
}

TEST(SecretStoreTest, DestroyingTheStoreEndsAWaitingCallWithoutAnAnswer) {
  PrivateSystemBus bus(BusKind::session);
  ASSERT_TRUE(bus.running());
  SilentSecretService silent(bus.address(), true);
  ASSERT_TRUE(silent.running());

  MainQueue main;
  auto store = SecretStore::start({std::chrono::minutes(10), nullptr});
  std::optional<bool> available;
  store->whenStarted(main, [&](bool is) { available = is; });
  runUntil(main, [&] { return available.has_value(); });
  ASSERT_EQ(available, true);
  bool answered = false;
  store->lookup("tessaranth test", "phone", main, [&](auto) { answered = true; });
  main.runFor(std::chrono::milliseconds(100));
  store.reset();  // returns although the service never answers
  main.runFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace tessaranth::test
