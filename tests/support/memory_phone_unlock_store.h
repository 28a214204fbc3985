#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "phone/phone_unlock_store.h"

namespace tessaranth::test {

// The phones' unlock secrets in memory, for the tests of the phone screen control: the same
// answers as the keyring's store (ids without regard to case, only non-empty secrets read back),
// completions queued on the given queue, and switches for a store that is unavailable, refuses
// writes or cannot be read. Its fields are the test's to read and set.
class MemoryPhoneUnlockStore final : public PhoneUnlockStore {
 public:
  explicit MemoryPhoneUnlockStore(std::shared_ptr<Executor> main) : main_(std::move(main)) {}

  bool available() const override { return isAvailable; }
  bool has(const std::string& id) const override { return secrets.count(lower(id)) > 0; }
  void secret(const std::string& id, std::function<void(Read)> completion) override {
    ++reads;
    Read read;
    if (unreadable) {
      read.unreadable = true;
    } else if (auto it = secrets.find(lower(id)); it != secrets.end() && !it->second.empty()) {
      read.secret = it->second;
    }
    main_->async([completion = std::move(completion), read] { completion(read); });
  }
  void save(const std::string& secret, const std::string& id, const std::string& name,
            std::function<void(std::optional<SecretStore::Refusal>)> completion) override {
    std::optional<SecretStore::Refusal> refusal;
    if (!isAvailable) {
      refusal = SecretStore::Refusal{SecretStore::Refusal::Kind::noService, 0, ""};
    } else if (refusesWrites) {
      refusal = refusesWith;
    } else {
      secrets[lower(id)] = secret;
      names.emplace(lower(id), name);  // the name given when it was first saved
    }
    main_->async([completion = std::move(completion), refusal] {
      if (completion) completion(refusal);
    });
  }
  void forget(const std::string& id,
              std::function<void(std::optional<SecretStore::Refusal>)> completion) override {
    std::optional<SecretStore::Refusal> refusal;
    if (!isAvailable) {
      refusal = SecretStore::Refusal{SecretStore::Refusal::Kind::noService, 0, ""};
    } else if (refusesRemovals) {
      refusal = refusesWith;
    } else {
      secrets.erase(lower(id));
      names.erase(lower(id));
    }
    main_->async([completion = std::move(completion), refusal] {
      if (completion) completion(refusal);
    });
  }
  void refresh(std::function<void()> changed) override { refreshing.push_back(std::move(changed)); }

  static std::string lower(std::string id) {
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
  }

  bool isAvailable = true;
  bool refusesWrites = false;
  // Removals are refused with `refusesWith`, and the secret stays.
  bool refusesRemovals = false;
  // Reads answer that the keyring could not be read, whatever it holds.
  bool unreadable = false;
  // What each refresh() asked to run once the keyring has answered; the test runs them.
  std::vector<std::function<void()>> refreshing;
  // What a refused write or removal answers.
  SecretStore::Refusal refusesWith{SecretStore::Refusal::Kind::locked, 2,
                                   "Cannot create an item in a locked collection"};
  int reads = 0;
  std::map<std::string, std::string> secrets;  // by lower-case id
  std::map<std::string, std::string> names;

 private:
  std::shared_ptr<Executor> main_;
};

}  // namespace tessaranth::test
