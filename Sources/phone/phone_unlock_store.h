#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace tessaranth {

// The phones' remembered unlock secrets (a PIN, a password, or a pattern written as digits), one
// per phone id, that this computer types on a phone's lock screen when the user asked it to
// remember one. Whether a phone's secret is remembered is answered at once, so the phone window
// opens without waiting for the keyring; reading, saving and refreshing answer through
// completions on the main queue. Ids are compared without regard to letter case. A secret never
// reaches a log line. Main queue.
class PhoneUnlockStore {
 public:
  virtual ~PhoneUnlockStore() = default;

  // What a read of a phone's remembered secret gave.
  struct Read {
    // The remembered secret, when there is one that is valid, non-empty UTF-8.
    std::optional<std::string> secret;
    // The keyring could not be read (not running, locked, no answer in time, an error, or a
    // remembered secret it no longer shows, as a locked keyring that the bus started does): the
    // secret may well be there, and it stays remembered.
    bool unreadable = false;
  };

  // Whether secrets can be remembered here at all; false turns "remember" off.
  virtual bool available() const = 0;
  // Whether a secret is remembered for the phone.
  virtual bool has(const std::string& id) const = 0;
  virtual void secret(const std::string& id, std::function<void(Read read)> completion) = 0;
  // Remembers `secret` for the phone named `name`, replacing what was remembered for it;
  // `completion` gets nothing once it is kept, or the keyring's refusal (logged here).
  virtual void save(
      const std::string& secret, const std::string& id, const std::string& name,
      std::function<void(std::optional<SecretStore::Refusal> refusal)> completion) = 0;
  // Forgets the phone's secret: `completion` gets nothing once the keyring has removed it, and
  // `has` says false from then on; or why it was not removed (the keyring is locked, gone, or
  // refused), logged here, and the secret stays remembered.
  virtual void forget(
      const std::string& id,
      std::function<void(std::optional<SecretStore::Refusal> refusal)> completion) = 0;
  // Asks the keyring again which phones have a secret when it could not be asked before (it
  // started after this program, as at login), or when it is not available now (it stopped, and
  // may have come back); `changed` runs once it has answered, as available() and has() may
  // answer otherwise from then on. Nothing happens while an available keyring has answered a
  // listing.
  virtual void refresh(std::function<void()> changed) = 0;
};

}  // namespace tessaranth
