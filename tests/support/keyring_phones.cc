/*
 * Turns the phone unlock store's callback interface into plain calls that return an answer. Each
 * call starts the operation, pumps the main queue through wait() until the completion has filled a
 * local variable, and records a test failure if it never did.
 */
#include "support/keyring_phones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace tessaranth::test {

KeyringPhones::KeyringPhones(std::string service, SecretStore::Options options)
    : keyring_(SecretStore::start(std::move(options))) {
  bool loaded = false;
  store_ =
      KeyringPhoneUnlockStore::make(keyring_, main_, std::move(service), [&] { loaded = true; });
  wait([&] { return loaded; });
  EXPECT_TRUE(loaded) << "the remembered phones were never read";
}

PhoneUnlockStore::Read KeyringPhones::read(const std::string& id) {
  std::optional<PhoneUnlockStore::Read> answer;
  store_->secret(id, [&](PhoneUnlockStore::Read found) { answer = std::move(found); });
  wait([&] { return answer.has_value(); });
  EXPECT_TRUE(answer) << "no answer to the read";
  // Without an answer the test goes on with a default Read.
  return answer.value_or(PhoneUnlockStore::Read{});
}

bool KeyringPhones::save(const std::string& secret, const std::string& id,
                         const std::string& name) {
  std::optional<bool> answer;
  store_->save(secret, id, name, [&](std::optional<SecretStore::Refusal> refusal) {
    // Success stores an empty refusal, so lastRefusal then no longer holds an earlier one.
    answer = !refusal;
    lastRefusal = std::move(refusal);
  });
  wait([&] { return answer.has_value(); });
  EXPECT_TRUE(answer) << "no answer to the save";
  return answer.value_or(false);
}

bool KeyringPhones::forget(const std::string& id) {
  std::optional<bool> answer;
  store_->forget(id, [&](std::optional<SecretStore::Refusal> refusal) {
    answer = !refusal;
    lastRefusal = std::move(refusal);
  });
  wait([&] { return answer.has_value(); });
  EXPECT_TRUE(answer) << "no answer to the removal";
  return answer.value_or(false);
}

void KeyringPhones::wait(const std::function<bool()>& done) {
  // 3000 rounds of 10 ms make the 30 s; a condition that already holds returns without running the
  // queue.
  for (int i = 0; i < 3000 && !done(); ++i) main_.runFor(std::chrono::milliseconds(10));
}

}  // namespace tessaranth::test
