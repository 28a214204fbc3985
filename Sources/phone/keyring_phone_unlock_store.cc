#include "phone/keyring_phone_unlock_store.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <vector>

#include "wire/log.h"
#include "wire/printable.h"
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
  listing_ = true;
  std::weak_ptr<KeyringPhoneUnlockStore> weak = weak_from_this();
  keyring_->accounts(
      service_, main_,
      [weak, forgetsBefore = forgets_, loaded = std::move(loaded)](SecretStore::Listed listed) {
        auto self = weak.lock();
        if (!self) return;
        self->listing_ = false;
        if (listed.failure) {
          // No list says nothing about which phones have a secret: what is known stays, and
          // the next refresh asks again.
          if (!listed.failure->logged()) {
            Log::info("phone unlock: keyring listing failed (" +
                      std::to_string(listed.failure->code) + ": " +
                      printable(listed.failure->reason) + ")");
          }
        } else {
          // Saves made meanwhile run after this listing and add their ids themselves; a phone
          // forgotten meanwhile is gone.
          for (auto& account : listed.accounts) {
            const auto before = forgetsBefore.find(account);
            const std::uint64_t was = before == forgetsBefore.end() ? 0 : before->second;
            if (self->forgets_[account] == was) self->remembered_.insert(std::move(account));
          }
          self->listed_ = true;
        }
        auto waiting = std::move(self->waiting_);
        self->waiting_.clear();
        if (loaded) loaded();
        // A keyring that answers can remember from now on, even when its list failed.
        if (!self->keyring_->available()) return;
        for (auto& changed : waiting) {
          if (changed) changed();
        }
      });
}

void KeyringPhoneUnlockStore::refresh(std::function<void()> changed) {
  // A keyring that went away (or was never there) is looked for again by the next call, and a
  // listing is that call: one that answers now makes the store available again. Nothing else
  // would ask while nothing is remembered, and "remember" would stay off until a restart.
  if (listed_ && keyring_->available()) return;
  waiting_.push_back(std::move(changed));
  if (!listing_) load({});
}

bool KeyringPhoneUnlockStore::available() const { return keyring_->available(); }

bool KeyringPhoneUnlockStore::has(const std::string& id) const {
  return remembered_.count(lowerCased(id)) > 0;
}

void KeyringPhoneUnlockStore::secret(const std::string& id, std::function<void(Read)> completion) {
  const std::string account = lowerCased(id);
  std::weak_ptr<KeyringPhoneUnlockStore> weak = weak_from_this();
  keyring_->find(service_, account, main_,
                 [weak, account, completion = std::move(completion)](SecretStore::Found found) {
                   Read read;
                   if (found.secret) {
                     if (usable(*found.secret)) read.secret = std::move(found.secret);
                   } else if (found.unreachable) {
                     read.unreadable = true;
                     Log::info("phone unlock: keyring read failed (" +
                               std::to_string(found.unreachable->code) + ")");
                   } else if (auto self = weak.lock(); self && self->remembered_.count(account)) {
                     // A keyring that the bus started afresh, still locked, may show no item at
                     // all: one listed or kept here is out of reach, not gone.
                     read.unreadable = true;
                     Log::info("phone unlock: keyring read failed (no item)");
                   }
                   completion(std::move(read));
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

void KeyringPhoneUnlockStore::forget(
    const std::string& id, std::function<void(std::optional<SecretStore::Refusal>)> completion) {
  const std::string account = lowerCased(id);
  // A save made before lands first, and the keyring removes it after; one that has not answered
  // yet remembers nothing.
  ++forgets_[account];
  std::weak_ptr<KeyringPhoneUnlockStore> weak = weak_from_this();
  keyring_->clear(service_, account, main_,
                  [weak, account, completion = std::move(completion)](
                      std::optional<SecretStore::Refusal> refusal) {
                    if (refusal) {
                      // The secret is still in the keyring, and the next start lists it.
                      if (!refusal->logged()) {
                        Log::info("phone unlock: keyring removal failed (" +
                                  std::to_string(refusal->code) + ")");
                      }
                    } else if (auto self = weak.lock()) {
                      self->remembered_.erase(account);
                    }
                    if (completion) completion(std::move(refusal));
                  });
}

}  // namespace tessaranth
