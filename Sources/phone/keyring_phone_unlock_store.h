#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/executor.h"
#include "phone/phone_unlock_store.h"
#include "platform/secret_store.h"

namespace tessaranth {

// The phones' unlock secrets in this computer's keyring (SecretStore): one item per phone under
// the service "Vembarlow phone unlock" (with " (" + TESSARANTH_HOME + ")" when that is set and not
// empty, so an instance with a support folder of its own keeps secrets of its own), its account
// the phone's id in lower case, labelled "Vembarlow: unlock " + the phone's name when it is
// created; a later save replaces only the secret. Keyring items have no description, and a local
// keyring never syncs, so the secrets stay on this computer; a locked keyring counts as
// remembering nothing and refuses saves. Which phones have a secret is read once at start and
// kept up to date by save and forget, so has() answers at once. Without a Secret Service
// available() is false and nothing is remembered: the secrets are never written to a file instead.
// Main queue; the keyring answers on its own thread, and every completion comes back here.
class KeyringPhoneUnlockStore final : public PhoneUnlockStore,
                                      public std::enable_shared_from_this<KeyringPhoneUnlockStore> {
 public:
  // The service for a value of TESSARANTH_HOME (nullptr: unset).
  static std::string serviceFor(const char* home);
  // This process's service, from TESSARANTH_HOME read on first use.
  static const std::string& defaultService();

  // Starts reading which phones have a secret; `loaded`, when given, runs on `main` once that is
  // known. `main` must outlive the store's calls.
  static std::shared_ptr<KeyringPhoneUnlockStore> make(std::shared_ptr<SecretStore> keyring,
                                                       Executor& main,
                                                       std::string service = defaultService(),
                                                       std::function<void()> loaded = {});

  bool available() const override;
  bool has(const std::string& id) const override;
  void secret(const std::string& id,
              std::function<void(std::optional<std::string>)> completion) override;
  void save(const std::string& secret, const std::string& id, const std::string& name,
            std::function<void(std::optional<SecretStore::Refusal>)> completion) override;
  void forget(const std::string& id) override;

  // Use make(); public for std::make_shared.
  struct Token {};
  KeyringPhoneUnlockStore(Token, std::shared_ptr<SecretStore> keyring, Executor& main,
                          std::string service);

 private:
  void load(std::function<void()> loaded);

  const std::shared_ptr<SecretStore> keyring_;
  Executor& main_;
  const std::string service_;
  // Lower-case ids of the phones with a secret.
  std::set<std::string> remembered_;
  // How often each id was forgotten: a save that a forget overtook remembers nothing.
  std::map<std::string, std::uint64_t> forgets_;
};

}  // namespace tessaranth
