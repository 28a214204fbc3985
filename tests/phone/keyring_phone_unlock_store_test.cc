// The phone unlock store's service name, and the store where no keyring answers: nothing is
// remembered, "remember" is off, a read says the keyring could not be read, and a save fails
// with its log line. A keyring that starts later, or stops and comes back, is found at the next
// refresh, and a remembered secret that a keyring does not show is out of reach, not gone.

#include "phone/keyring_phone_unlock_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/main_queue.h"
#include "support/keyring_phones.h"
#include "support/logged_lines.h"
#include "support/private_system_bus.h"
#include "support/test_keyring.h"

namespace tessaranth::test {
namespace {

TEST(KeyringPhoneUnlockStoreTest, TheServiceNamesTheSupportFolderWhenOneIsSet) {
  struct Case {
    const char* home;
    const char* service;
  };
  for (const Case& c : {Case{nullptr, "Vembarlow phone unlock"}, Case{"", "Vembarlow phone unlock"},
                        Case{"/tmp/vb two", "Vembarlow phone unlock (/tmp/vb two)"}}) {
    EXPECT_EQ(KeyringPhoneUnlockStore::serviceFor(c.home), c.service)
        << (c.home ? c.home : "(unset)");
  }
}

TEST(KeyringPhoneUnlockStoreTest, WithoutAServiceNothingIsRememberedAndSavesFail) {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  PrivateSystemBus bus(BusKind::session);  // a session bus on which nobody owns the service
  ASSERT_TRUE(bus.running());
  MainQueue main;
  bool loaded = false;
  auto store = KeyringPhoneUnlockStore::make(SecretStore::start({}), main,
                                             KeyringPhoneUnlockStore::serviceFor(nullptr),
                                             [&] { loaded = true; });
  for (int i = 0; i < 3000 && !loaded; ++i) main.runFor(std::chrono::milliseconds(10));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(store->available());
  EXPECT_FALSE(store->has("0a1b2c"));

  std::optional<PhoneUnlockStore::Read> secret;
  store->secret("0a1b2c", [&](PhoneUnlockStore::Read read) { secret = read; });
  std::optional<bool> saved;
  ::testing::internal::CaptureStderr();
  std::optional<SecretStore::Refusal> refusal;
  store->save("1234", "0a1b2c", "Pixel", [&](std::optional<SecretStore::Refusal> refused) {
    saved = !refused;
    refusal = std::move(refused);
  });
  for (int i = 0; i < 3000 && !(secret && saved); ++i) {
    main.runFor(std::chrono::milliseconds(10));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->secret, std::nullopt);
  EXPECT_TRUE(secret->unreadable);
  EXPECT_EQ(saved, false);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, SecretStore::Refusal::Kind::noService);
  EXPECT_FALSE(store->has("0a1b2c"));
  EXPECT_NE(log.find("[host] phone unlock: keyring write failed ("), std::string::npos) << log;
  EXPECT_EQ(log.find("1234"), std::string::npos) << log;
}

constexpr const char* kService = "Vembarlow phone unlock";

TEST(KeyringPhoneUnlockStoreTest, AKeyringThatStartsLaterIsListedAtTheNextRefresh) {
  PrivateSystemBus bus(BusKind::session);  // nobody owns the service yet
  ASSERT_TRUE(bus.running());
  KeyringPhones phones;
  EXPECT_FALSE(phones.store().available());
  int changes = 0;
  phones.store().refresh([&] { ++changes; });
  // Calls run in their order: once the read after it has answered, so has the listing.
  EXPECT_TRUE(phones.read("0A1B2C").unreadable);
  EXPECT_EQ(changes, 0) << "nothing to tell while no keyring answers";
  EXPECT_FALSE(phones.store().has("0A1B2C"));

  // The keyring starts, as it may after this program at login.
  OneItemSecretService keyring(bus.address(), kService, "0a1b2c", "2468");
  ASSERT_TRUE(keyring.running());
  phones.store().refresh([&] { ++changes; });
  phones.wait([&] { return changes > 0; });
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(phones.store().available());
  EXPECT_TRUE(phones.store().has("0A1B2C"));
  const PhoneUnlockStore::Read read = phones.read("0A1B2C");
  EXPECT_EQ(read.secret, "2468");
  EXPECT_FALSE(read.unreadable);
  // Listed once: a later refresh has nothing to ask.
  phones.store().refresh([&] { ++changes; });
  phones.read("0A1B2C");
  EXPECT_EQ(changes, 1);
}

TEST(KeyringPhoneUnlockStoreTest, AKeyringThatStopsAndComesBackIsNoticedAtTheNextRefresh) {
  PrivateSystemBus bus(BusKind::session);
  ASSERT_TRUE(bus.running());
  // Listed at the start, with nothing for this phone: no later call would reach the keyring.
  std::optional<OneItemSecretService> keyring;
  keyring.emplace(bus.address(), kService, "ffff", "1357");
  ASSERT_TRUE(keyring->running());
  KeyringPhones phones;
  ASSERT_TRUE(phones.store().available());
  ASSERT_FALSE(phones.store().has("0A1B2C"));

  // The keyring stops: the PIN to remember is refused, and remembering is off.
  keyring.reset();
  EXPECT_FALSE(phones.save("2468", "0A1B2C", "Pixel"));
  ASSERT_TRUE(phones.lastRefusal);
  EXPECT_EQ(phones.lastRefusal->kind, SecretStore::Refusal::Kind::noService);
  EXPECT_FALSE(phones.store().available());
  int changes = 0;
  phones.store().refresh([&] { ++changes; });
  // Calls run in their order: once the read after it has answered, so has the refresh's call.
  EXPECT_TRUE(phones.read("0A1B2C").secret == std::nullopt);
  EXPECT_EQ(changes, 0) << "nothing to tell while no keyring answers";
  EXPECT_FALSE(phones.store().available());

  // It starts again: the next refresh finds it, with no other call made.
  keyring.emplace(bus.address(), kService, "ffff", "1357");
  ASSERT_TRUE(keyring->running());
  phones.store().refresh([&] { ++changes; });
  phones.wait([&] { return changes > 0; });
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(phones.store().available());
  EXPECT_FALSE(phones.store().has("0A1B2C"));
  // Back and listed: a later refresh has nothing to ask.
  phones.store().refresh([&] { ++changes; });
  phones.read("0A1B2C");
  EXPECT_EQ(changes, 1);
}

TEST(KeyringPhoneUnlockStoreTest, AListingThatFailsIsSaidKeepsWhatIsKnownAndIsAskedAgain) {
  PrivateSystemBus bus(BusKind::session);
  ASSERT_TRUE(bus.running());
  // The search names the phone's item, whose object is not there: listing the items fails.
  OneItemSecretService keyring(bus.address(), kService, "0a1b2c", "2468", true);
  ASSERT_TRUE(keyring.running());
  std::optional<KeyringPhones> phones;
  const auto started = loggedLines([&] { phones.emplace(); }, "phone unlock: ");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].rfind("phone unlock: keyring listing failed (", 0), 0u) << started[0];
  EXPECT_NE(started[0].find("No such secret item at path"), std::string::npos) << started[0];
  EXPECT_TRUE(phones->store().available());
  EXPECT_FALSE(phones->store().has("0A1B2C"));
  int changes = 0;
  const auto again = loggedLines(
      [&] {
        phones->store().refresh([&] { ++changes; });
        phones->wait([&] { return changes > 0; });
      },
      "phone unlock: ");
  EXPECT_EQ(changes, 1) << "a keyring that answers can remember";
  EXPECT_EQ(again.size(), 1u) << "each failed listing is said once";
  EXPECT_FALSE(phones->store().has("0A1B2C"));

  ASSERT_TRUE(keyring.appear());
  phones->store().refresh([&] { ++changes; });
  phones->wait([&] { return changes > 1; });
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(phones->store().has("0A1B2C"));
  // Listed now: a later refresh has nothing to ask.
  phones->store().refresh([&] { ++changes; });
  phones->read("0A1B2C");
  EXPECT_EQ(changes, 2);
}

TEST(KeyringPhoneUnlockStoreTest, ARememberedSecretAKeyringDoesNotShowIsOutOfReachNotGone) {
  PrivateSystemBus bus(BusKind::session);
  ASSERT_TRUE(bus.running());
  std::optional<OneItemSecretService> keyring;
  keyring.emplace(bus.address(), kService, "0a1b2c", "2468");
  ASSERT_TRUE(keyring->running());
  KeyringPhones phones;
  ASSERT_TRUE(phones.store().has("0A1B2C"));
  ASSERT_EQ(phones.read("0A1B2C").secret, "2468");

  // Another keyring takes the bus, without the item: as a locked one that the bus started may
  // show nothing, with no error.
  keyring.reset();
  keyring.emplace(bus.address(), kService, "ffff", "1357");
  ASSERT_TRUE(keyring->running());
  struct Case {
    const char* id;
    bool unreadable;
  };
  for (const Case& c : {Case{"0A1B2C", true}, Case{"99", false}}) {
    SCOPED_TRACE(c.id);
    const PhoneUnlockStore::Read read = phones.read(c.id);
    EXPECT_EQ(read.secret, std::nullopt);
    EXPECT_EQ(read.unreadable, c.unreadable);
  }
  EXPECT_TRUE(phones.store().has("0A1B2C")) << "still remembered";
}

}  // namespace
}  // namespace tessaranth::test
