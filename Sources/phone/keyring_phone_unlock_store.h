#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
// kept up to date by save and forget, so has() answers at once; a start that found no Secret
// Service, or whose listing failed, reads it again at the first refresh() after (a failed
// listing is logged and keeps what was known), and so does every refresh() while the keyring
// is not available (it stopped since), so that one that comes back is noticed. Without a Secret
// Service available() is false and nothing is remembered: the secrets are never written to a file
// instead. A secret that has() remembers but the keyring does not show is read as out of reach, not
// as gone. Main queue; the keyring answers on its own thread, and every completion comes back here.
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
  void secret(const std::string& id, std::function<void(Read)> completion) override;
  void save(const std::string& secret, const std::string& id, const std::string& name,
            std::function<void(std::optional<SecretStore::Refusal>)> completion) override;
  void forget(const std::string& id,
              std::function<void(std::optional<SecretStore::Refusal>)> completion) override;
  void refresh(std::function<void()> changed) override;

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
  // The keyring answered a listing; one is under way; what waits for the one under way.
  bool listed_ = false;
  bool listing_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace tessaranth
