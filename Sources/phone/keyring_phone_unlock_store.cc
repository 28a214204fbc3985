#include "phone/keyring_phone_unlock_store.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

#include "wire/log.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

std::string lowerCased(std::string id) {
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return id;
}

bool usable(const std::string& secret) {
  if (secret.empty()) return false;
  for (std::size_t at = 0; at < secret.size();) {
    const std::size_t length = utf8::sequenceLength(std::string_view(secret).substr(at));
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::string KeyringPhoneUnlockStore::serviceFor(const char* home) {
  std::string service = "Vembarlow phone unlock";
  if (home && *home) service += std::string(" (") + home + ")";
  return service;
}

const std::string& KeyringPhoneUnlockStore::defaultService() {
  static const std::string forThisProcess = serviceFor(std::getenv("TESSARANTH_HOME"));
  return forThisProcess;
}

std::shared_ptr<KeyringPhoneUnlockStore> KeyringPhoneUnlockStore::make(
    std::shared_ptr<SecretStore> keyring, Executor& main, std::string service,
    std::function<void()> loaded) {
  auto store = std::make_shared<KeyringPhoneUnlockStore>(Token{}, std::move(keyring), main,
                                                         std::move(service));
  store->load(std::move(loaded));
  return store;
}

KeyringPhoneUnlockStore::KeyringPhoneUnlockStore(Token, std::shared_ptr<SecretStore> keyring,
                                                 Executor& main, std::string service)
    : keyring_(std::move(keyring)), main_(main), service_(std::move(service)) {}

void KeyringPhoneUnlockStore::load(std::function<void()> loaded) {
  std::weak_ptr<KeyringPhoneUnlockStore> weak = weak_from_this();
  keyring_->accounts(service_, main_,
                     [weak, loaded = std::move(loaded)](std::vector<std::string> accounts) {
                       auto self = weak.lock();
                       if (!self) return;
                       // Saves made meanwhile run after this listing and add their ids
                       // themselves; a phone forgotten meanwhile is gone.
                       for (auto& account : accounts) {
                         const auto forgotten = self->forgets_.find(account);
                         if (forgotten == self->forgets_.end() || forgotten->second == 0) {
                           self->remembered_.insert(std::move(account));
                         }
                       }
                       if (loaded) loaded();
                     });
}

bool KeyringPhoneUnlockStore::available() const { return keyring_->available(); }

bool KeyringPhoneUnlockStore::has(const std::string& id) const {
  return remembered_.count(lowerCased(id)) > 0;
}

void KeyringPhoneUnlockStore::secret(const std::string& id,
                                     std::function<void(std::optional<std::string>)> completion) {
  keyring_->lookup(service_, lowerCased(id), main_,
                   [completion = std::move(completion)](std::optional<std::string> secret) {
                     if (secret && !usable(*secret)) secret.reset();
                     completion(std::move(secret));
                   });
}

void KeyringPhoneUnlockStore::save(
    const std::string& secret, const std::string& id, const std::string& name,
    std::function<void(std::optional<SecretStore::Refusal>)> completion) {
  const std::string account = lowerCased(id);
  const std::uint64_t forgetsBefore = forgets_[account];
  std::weak_ptr<KeyringPhoneUnlockStore> weak = weak_from_this();
  keyring_->store(
      service_, account, "Vembarlow: unlock " + name, secret, true, main_,
      [weak, account, forgetsBefore,
       completion = std::move(completion)](std::optional<SecretStore::Refusal> refusal) {
        if (refusal) {
          Log::info("phone unlock: keyring write failed (" + std::to_string(refusal->code) + ")");
        } else if (auto self = weak.lock(); self && self->forgets_[account] == forgetsBefore) {
          self->remembered_.insert(account);
        }
        if (completion) completion(std::move(refusal));
      });
}

void KeyringPhoneUnlockStore::forget(const std::string& id) {
  const std::string account = lowerCased(id);
  remembered_.erase(account);
  ++forgets_[account];
  // The keyring removes it after any save made before; what it answers changes nothing here.
  keyring_->clear(service_, account, main_, [](std::optional<SecretStore::Refusal>) {});
}

}  // namespace tessaranth
