// The phone unlock store's service name, and the store where no keyring answers: nothing is
// remembered, "remember" is off, and a save fails with its log line.

#include "phone/keyring_phone_unlock_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/main_queue.h"
#include "support/private_system_bus.h"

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

  std::optional<std::optional<std::string>> secret;
  store->secret("0a1b2c", [&](std::optional<std::string> found) { secret = found; });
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
  EXPECT_EQ(*secret, std::nullopt);
  EXPECT_EQ(saved, false);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, SecretStore::Refusal::Kind::noService);
  EXPECT_FALSE(store->has("0a1b2c"));
  EXPECT_NE(log.find("[host] phone unlock: keyring write failed ("), std::string::npos) << log;
  EXPECT_EQ(log.find("1234"), std::string::npos) << log;
}

}  // namespace
}  // namespace tessaranth::test
