// The phone unlock store in a real keyring (the "keyring" fixture): ids without regard to case,
// one item per phone with its first label, only usable secrets read back, a service of its own
// for a support folder, has() through saves, forgets and the next start, and a locked keyring.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/main_queue.h"
#include "phone/keyring_phone_unlock_store.h"
#include "support/keyring_phones.h"
#include "support/test_keyring.h"

namespace tessaranth::test {
namespace {

// The log's lines reach standard error only when TESSARANTH_VERBOSE is set before the process's
// first line, which any test of this program may write.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

// An id of this test's own: the fixture's keyring is shared by tests running at once, and most
// of them use the default service.
std::string idOfThisTest(const std::string& part = "") {
  return "0A1B" + part + std::to_string(::getpid()) + "C" +
         std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(KeyringPhoneUnlockStoreTest, AnIdInEitherCaseFindsTheOneItem) {
  useTestKeyring();
  KeyringPhones phones;
  ASSERT_TRUE(phones.store().available());
  const std::string id = idOfThisTest("Ab");
  std::string lower = id;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

  ASSERT_TRUE(phones.save("2580", upper, "Pixel 8"));
  for (const std::string& asked : {id, lower, upper}) {
    SCOPED_TRACE(asked);
    EXPECT_TRUE(phones.store().has(asked));
    EXPECT_EQ(phones.secret(asked), "2580");
  }
  const std::string found = secretToolSearch("account", lower);
  EXPECT_EQ(countOf(found, "label = "), 1u) << found;
  EXPECT_NE(found.find("attribute.service = Vembarlow phone unlock\n"), std::string::npos) << found;
  phones.forget(id);
}

TEST(KeyringPhoneUnlockStoreTest, ASecondSaveKeepsOneItemAndTheLabelOfTheFirst) {
  useTestKeyring();
  KeyringPhones phones;
  const std::string id = idOfThisTest();
  ASSERT_TRUE(phones.save("1111", id, "Galaxy Z Fold8"));
  ASSERT_TRUE(phones.save("2222", id, "Renamed phone"));
  EXPECT_EQ(phones.secret(id), "2222");
  std::string account = id;
  std::transform(account.begin(), account.end(), account.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string found = secretToolSearch("account", account);
  EXPECT_EQ(countOf(found, "label = "), 1u) << found;
  EXPECT_NE(found.find("label = Vembarlow: unlock Galaxy Z Fold8\n"), std::string::npos) << found;
  EXPECT_NE(found.find("secret = 2222\n"), std::string::npos) << found;
  phones.forget(id);
}

TEST(KeyringPhoneUnlockStoreTest, OnlyAUsableSecretIsReadBack) {
  useTestKeyring();
  KeyringPhones phones;
  struct Case {
    const char* name;
    std::string stored;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {"digits", "1234", "1234"},
      {"a password", "pässwort 1", "pässwort 1"},
      {"empty", "", std::nullopt},
      {"not UTF-8",
       "12\xff"
       "34",
       std::nullopt},
      {"cut UTF-8", "12\xc3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = idOfThisTest(c.name);
    ASSERT_TRUE(phones.save(c.stored, id, "phone"));
    EXPECT_TRUE(phones.store().has(id));  // the item exists, whatever it holds
    EXPECT_EQ(phones.secret(id), c.read);
    phones.forget(id);
  }
}

TEST(KeyringPhoneUnlockStoreTest, ASupportFolderKeepsSecretsOfItsOwn) {
  useTestKeyring();
  const std::string home = "/tmp/vembarlow home " + std::to_string(::getpid());
  const std::string id = idOfThisTest();
  KeyringPhones own(KeyringPhoneUnlockStore::serviceFor(home.c_str()));
  ASSERT_TRUE(own.save("4321", id, "phone"));

  const std::string found = secretToolSearch("service", "Vembarlow phone unlock (" + home + ")");
  EXPECT_EQ(countOf(found, "label = "), 1u) << found;
  KeyringPhones plain;
  EXPECT_FALSE(plain.store().has(id));
  EXPECT_EQ(plain.secret(id), std::nullopt);
  EXPECT_EQ(own.secret(id), "4321");
  own.forget(id);
}

TEST(KeyringPhoneUnlockStoreTest, HasFollowsSavesForgetsAndTheNextStart) {
  useTestKeyring();
  const std::string id = idOfThisTest();
  {
    KeyringPhones phones;
    EXPECT_FALSE(phones.store().has(id));
    ASSERT_TRUE(phones.save("1111", id, "phone"));
    EXPECT_TRUE(phones.store().has(id));
  }
  {
    KeyringPhones next;  // reads the remembered phones at its start
    EXPECT_TRUE(next.store().has(id));
    // Once the keyring has removed it.
    ASSERT_TRUE(next.forget(id));
    EXPECT_FALSE(next.store().has(id));
    EXPECT_EQ(next.secret(id), std::nullopt);
  }
  {
    KeyringPhones next;
    EXPECT_FALSE(next.store().has(id));
    // A forget made while the save is under way wins, here and in the keyring.
    bool saved = false;
    next.store().save("2222", id, "phone",
                      [&](std::optional<SecretStore::Refusal>) { saved = true; });
    next.store().forget(id, {});
    next.wait([&] { return saved; });
    EXPECT_FALSE(next.store().has(id));
    EXPECT_EQ(next.secret(id), std::nullopt);
  }
  KeyringPhones last;
  EXPECT_FALSE(last.store().has(id));
}

TEST(KeyringPhoneUnlockStoreTest, ALockedKeyringRemembersNothingAndRefusesSaves) {
  PrivateKeyring own;  // the whole keyring gets locked
  ASSERT_TRUE(own.running());
  const std::string id = idOfThisTest();
  {
    KeyringPhones phones;
    ASSERT_TRUE(phones.save("1111", id, "phone"));
  }
  ASSERT_TRUE(own.lockDefaultCollection());
  KeyringPhones phones;
  EXPECT_TRUE(phones.store().available());
  EXPECT_FALSE(phones.store().has(id));
  // The item is there, locked: out of reach, not missing.
  const PhoneUnlockStore::Read locked = phones.read(id);
  EXPECT_EQ(locked.secret, std::nullopt);
  EXPECT_TRUE(locked.unreadable);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(phones.save("2222", id, "phone"));
  ASSERT_TRUE(phones.lastRefusal);
  EXPECT_EQ(phones.lastRefusal->kind, SecretStore::Refusal::Kind::locked);
  EXPECT_FALSE(phones.save("3333", idOfThisTest("new"), "phone"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // libsecret's "is locked", once per save; the secrets appear nowhere.
  EXPECT_EQ(countOf(log, "[host] phone unlock: keyring write failed (2)\n"), 2u) << log;
  EXPECT_EQ(log.find("2222"), std::string::npos) << log;
  EXPECT_FALSE(phones.store().has(id));
}

TEST(KeyringPhoneUnlockStoreTest, AForgetTheLockedKeyringRefusesLeavesTheSecretRemembered) {
  PrivateKeyring own;  // the whole keyring gets locked
  ASSERT_TRUE(own.running());
  const std::string id = idOfThisTest();
  KeyringPhones phones;
  ASSERT_TRUE(phones.save("1111", id, "phone"));
  ASSERT_TRUE(own.lockDefaultCollection());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(phones.forget(id));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(phones.lastRefusal);
  EXPECT_EQ(phones.lastRefusal->kind, SecretStore::Refusal::Kind::locked);
  EXPECT_EQ(countOf(log, "[host] phone unlock: keyring removal failed (2)\n"), 1u) << log;
  // Still in the keyring, so still remembered here.
  EXPECT_TRUE(phones.store().has(id));
}

}  // namespace
}  // namespace tessaranth::test
