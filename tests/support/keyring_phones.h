#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/main_queue.h"
#include "phone/keyring_phone_unlock_store.h"
#include "platform/secret_store.h"

namespace tessaranth::test {

// A phone unlock store over a secret store of its own on whatever session bus the test set up,
// its completions run to their end on a main queue of its own. The test's thread only.
class KeyringPhones {
 public:
  explicit KeyringPhones(std::string service = KeyringPhoneUnlockStore::serviceFor(nullptr),
                         SecretStore::Options options = {});

  KeyringPhoneUnlockStore& store() { return *store_; }
  SecretStore& keyring() { return *keyring_; }
  MainQueue& main() { return main_; }

  // The remembered secret of `id`, or nothing (also when it could not be read).
  std::optional<std::string> secret(const std::string& id) { return read(id).secret; }
  PhoneUnlockStore::Read read(const std::string& id);
  // Saved, or refused (the refusal in lastRefusal).
  bool save(const std::string& secret, const std::string& id, const std::string& name);
  // Removed, or refused (the refusal in lastRefusal).
  bool forget(const std::string& id);

  // What the keyring answered to the last refused save or removal.
  std::optional<SecretStore::Refusal> lastRefusal;

  // Runs the main queue until `done`, at most 30 s.
  void wait(const std::function<bool()>& done);

 private:
  MainQueue main_;
  std::shared_ptr<SecretStore> keyring_;
  std::shared_ptr<KeyringPhoneUnlockStore> store_;
};

}  // namespace tessaranth::test
