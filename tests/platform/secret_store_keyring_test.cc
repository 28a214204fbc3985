// The secret store against a real Secret Service (the "keyring" fixture's gnome-keyring): items
// written, read back, listed and removed; one item per account however often it is written,
// with its first label unless a write asks otherwise; text that is not UTF-8; a locked
// collection, which is never unlocked, never read and never written; and a keyring service that
// restarts under a running store.

#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/main_queue.h"
#include "platform/secret_store.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_keyring.h"

namespace tessaranth::test {
namespace {

using Kind = SecretStore::Refusal::Kind;

// A store on the bus the test points at, with each call run to its answer on the main queue.
class Keyring {
 public:
  Keyring() : store_(SecretStore::start({})) {
    std::optional<bool> available;
    store_->whenStarted(main_, [&](bool is) { available = is; });
    wait([&] { return available.has_value(); });
    available_ = available.value_or(false);
  }

  bool available() const { return available_; }

  std::optional<std::string> lookup(const std::string& service, const std::string& account) {
    std::optional<std::optional<std::string>> answer;
    store_->lookup(service, account, main_, [&](auto secret) { answer = std::move(secret); });
    wait([&] { return answer.has_value(); });
    EXPECT_TRUE(answer) << "no answer to the lookup";
    return answer.value_or(std::nullopt);
  }

  std::vector<std::string> accounts(const std::string& service) {
    std::optional<SecretStore::Listed> answer;
    store_->accounts(service, main_, [&](auto listed) { answer = std::move(listed); });
    wait([&] { return answer.has_value(); });
    EXPECT_TRUE(answer) << "no answer to the list";
    if (!answer) return {};
    EXPECT_FALSE(answer->failure) << answer->failure->reason;
    auto sorted = std::move(answer->accounts);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::optional<SecretStore::Refusal> store(const std::string& service, const std::string& account,
                                            const std::string& label, const std::string& secret,
                                            bool keepLabel = true) {
    std::optional<std::optional<SecretStore::Refusal>> answer;
    store_->store(service, account, label, secret, keepLabel, main_,
                  [&](auto refusal) { answer = std::move(refusal); });
    wait([&] { return answer.has_value(); });
    EXPECT_TRUE(answer) << "no answer to the write";
    return answer.value_or(SecretStore::Refusal{Kind::failed, 0, "no answer"});
  }

  std::optional<SecretStore::Refusal> clear(const std::string& service,
                                            const std::string& account) {
    std::optional<std::optional<SecretStore::Refusal>> answer;
    store_->clear(service, account, main_, [&](auto refusal) { answer = std::move(refusal); });
    wait([&] { return answer.has_value(); });
    EXPECT_TRUE(answer) << "no answer to the removal";
    return answer.value_or(SecretStore::Refusal{Kind::failed, 0, "no answer"});
  }

 private:
  void wait(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) main_.runFor(std::chrono::milliseconds(10));
  }

  MainQueue main_;
  std::shared_ptr<SecretStore> store_;
  bool available_ = false;
};

// A service name of this test's own: the fixture's keyring is shared by tests running at once.
std::string serviceOfThisTest() {
  return std::string("tessaranth test ") +
         ::testing::UnitTest::GetInstance()->current_test_info()->name() + " " +
         std::to_string(::getpid());
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(SecretStoreKeyringTest, WritesReadsListsAndRemoves) {
  useTestKeyring();
  Keyring keyring;
  ASSERT_TRUE(keyring.available());
  const std::string service = serviceOfThisTest();

  struct Case {
    std::string account;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {"pin", "1234"}, {"password", "correct horse battery staple"}, {"accents", "pässwörd ✓"},
      {"empty", ""},   {"bytes", std::string("\x00\xff\x01", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(keyring.lookup(service, c.account), std::nullopt);
    EXPECT_EQ(keyring.store(service, c.account, "label", c.secret), std::nullopt);
    EXPECT_EQ(keyring.lookup(service, c.account), c.secret);
  }
  EXPECT_EQ(keyring.accounts(service),
            (std::vector<std::string>{"accents", "bytes", "empty", "password", "pin"}));
  // Another service sees none of them.
  EXPECT_TRUE(keyring.accounts(service + " other").empty());
  EXPECT_EQ(keyring.lookup(service + " other", "pin"), std::nullopt);

  EXPECT_EQ(keyring.clear(service, "pin"), std::nullopt);
  EXPECT_EQ(keyring.lookup(service, "pin"), std::nullopt);
  EXPECT_EQ(keyring.lookup(service, "password"), "correct horse battery staple");
  EXPECT_EQ(keyring.clear(service, "pin"), std::nullopt);  // nothing left to remove
  for (const Case& c : cases) keyring.clear(service, c.account);
  EXPECT_TRUE(keyring.accounts(service).empty());
}

TEST(SecretStoreKeyringTest, CallsMadeTogetherRunInTheirOrder) {
  useTestKeyring();
  const std::string service = serviceOfThisTest();
  MainQueue main;
  auto store = SecretStore::start({});
  // Made at once, without waiting: the removal follows the first write, the lookups the writes.
  std::vector<std::string> answers;
  store->store(service, "phone", "label", "1111", true, main,
               [&](auto) { answers.push_back("stored"); });
  store->clear(service, "phone", main, [&](auto) { answers.push_back("cleared"); });
  store->lookup(service, "phone", main, [&](std::optional<std::string> secret) {
    answers.push_back("phone " + secret.value_or("none"));
  });
  store->store(service, "other", "label", "2222", true, main,
               [&](auto) { answers.push_back("stored"); });
  store->lookup(service, "other", main, [&](std::optional<std::string> secret) {
    answers.push_back("other " + secret.value_or("none"));
  });
  for (int i = 0; i < 3000 && answers.size() < 5; ++i) main.runFor(std::chrono::milliseconds(10));
  EXPECT_EQ(answers,
            (std::vector<std::string>{"stored", "cleared", "phone none", "stored", "other 2222"}));
  Keyring keyring;
  keyring.clear(service, "other");
}

TEST(SecretStoreKeyringTest, AWriteReplacesTheSecretOfTheOneItemAndKeepsItsLabelWhenAsked) {
  useTestKeyring();
  Keyring keyring;
  ASSERT_TRUE(keyring.available());
  const std::string service = serviceOfThisTest();

  struct Step {
    std::string label;
    std::string secret;
    bool keepLabel;
    std::string labelAfter;
  };
  for (const Step& step :
       {Step{"first", "1111", true, "first"}, Step{"second", "2222", true, "first"},
        Step{"third", "3333", false, "third"}}) {
    SCOPED_TRACE(step.label);
    EXPECT_EQ(keyring.store(service, "phone", step.label, step.secret, step.keepLabel),
              std::nullopt);
    EXPECT_EQ(keyring.lookup(service, "phone"), step.secret);
    const std::string found = secretToolSearch("service", service);
    EXPECT_EQ(countOf(found, "label = "), 1u) << found;
    EXPECT_NE(found.find("label = " + step.labelAfter + "\n"), std::string::npos) << found;
    EXPECT_NE(found.find("attribute.account = phone\n"), std::string::npos) << found;
  }
  keyring.clear(service, "phone");
}

TEST(SecretStoreKeyringTest, TextThatIsNotUtf8IsStoredWithReplacementCharacters) {
  useTestKeyring();
  Keyring keyring;
  ASSERT_TRUE(keyring.available());
  const std::string service = serviceOfThisTest();
  const std::string account = "id\xff";

  EXPECT_EQ(keyring.store(service, account, "Phone \xc3", "1234"), std::nullopt);
  EXPECT_EQ(keyring.lookup(service, account), "1234");
  EXPECT_EQ(keyring.accounts(service), std::vector<std::string>{"id\xef\xbf\xbd"});
  const std::string found = secretToolSearch("service", service);
  EXPECT_NE(found.find("label = Phone \xef\xbf\xbd\n"), std::string::npos) << found;
  keyring.clear(service, account);
}

TEST(SecretStoreKeyringTest, ALockedCollectionIsNeitherReadNorWrittenNorUnlocked) {
  // The whole keyring gets locked: one of this test's own, not the fixture's shared one.
  PrivateKeyring own;
  ASSERT_TRUE(own.running());
  const std::string service = serviceOfThisTest();
  {
    Keyring keyring;
    ASSERT_TRUE(keyring.available());
    ASSERT_EQ(keyring.store(service, "phone", "label", "1234"), std::nullopt);
    ASSERT_TRUE(own.lockDefaultCollection());

    EXPECT_EQ(keyring.lookup(service, "phone"), std::nullopt);
    EXPECT_TRUE(keyring.accounts(service).empty());
    struct Write {
      const char* what;
      std::string account;
    };
    for (const Write& write : {Write{"the locked item", "phone"}, Write{"a new item", "other"}}) {
      SCOPED_TRACE(write.what);
      const auto refusal = keyring.store(service, write.account, "label", "5678");
      ASSERT_TRUE(refusal);
      // Refused at once as locked: an unlock prompt would have ended in the bound instead.
      EXPECT_EQ(refusal->kind, Kind::locked);
      EXPECT_EQ(refusal->code, 2);  // libsecret's "is locked"
    }
    // Removing the locked item does not happen, and is not said to have.
    const auto removal = keyring.clear(service, "phone");
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->kind, Kind::locked);
    // An account with nothing to remove has nothing left.
    EXPECT_EQ(keyring.clear(service, "nobody"), std::nullopt);
  }
  // A store that starts while the collection is locked lists nothing either.
  Keyring later;
  EXPECT_TRUE(later.available());
  EXPECT_TRUE(later.accounts(service).empty());
  EXPECT_EQ(later.lookup(service, "phone"), std::nullopt);
}

TEST(SecretStoreKeyringTest, AKeyringServiceThatStartsAgainServesTheSameStoreAtOnce) {
  // The keyring restarts: one of this test's own, not the fixture's shared one.
  PrivateKeyring own;
  ASSERT_TRUE(own.running());
  const std::string service = serviceOfThisTest();
  Keyring keyring;
  ASSERT_TRUE(keyring.available());
  ASSERT_EQ(keyring.store(service, "phone", "label", "1111"), std::nullopt);
  ASSERT_EQ(keyring.lookup(service, "phone"), "1111");

  // Each case is the first call after a restart: the new daemon has the same collection, but
  // none of the sessions its clients opened with the one before.
  struct Case {
    const char* label;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"a lookup", [&] { EXPECT_EQ(keyring.lookup(service, "phone"), "1111"); }},
      {"a write over the item",
       [&] {
         EXPECT_EQ(keyring.store(service, "phone", "label", "2222"), std::nullopt);
         EXPECT_EQ(keyring.lookup(service, "phone"), "2222");
       }},
      {"a write of a new item",
       [&] {
         EXPECT_EQ(keyring.store(service, "other", "label", "3333"), std::nullopt);
         EXPECT_EQ(keyring.lookup(service, "other"), "3333");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(own.relaunch());
    c.call();
  }
  EXPECT_EQ(keyring.accounts(service), (std::vector<std::string>{"other", "phone"}));
}

TEST(SecretStoreKeyringTest, APrivateKeyringLivesInTheTemporaryFolder) {
  TempFolder parent("tmpdir");
  ScopedEnv tmpdir("TMPDIR", parent.path().string());
  // A folder too deep for the daemon's sockets would keep the keyring from starting at all.
  const bool fits =
      (parent.path() / "tessaranth-keyring-XXXXXX/xdg/keyring/control").string().size() <
      sizeof(sockaddr_un::sun_path);
  PrivateKeyring own;
  ASSERT_TRUE(own.running());
  const std::string folder = fits ? parent.path().string() : "/tmp";
  EXPECT_EQ(own.address().rfind("unix:path=" + folder + "/tessaranth-keyring-", 0), 0u)
      << own.address();
}

}  // namespace
}  // namespace tessaranth::test
