#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace tessaranth {

// The phones' remembered unlock secrets (a PIN, a password, or a pattern written as digits), one
// per phone id, that this computer types on a phone's lock screen when the user asked it to
// remember one. Whether a phone's secret is remembered is answered at once, so the phone window
// opens without waiting for the keyring; reading and saving answer through completions on the
// main queue. Ids are compared without regard to letter case. A secret never reaches a log line.
// Main queue.
class PhoneUnlockStore {
 public:
  virtual ~PhoneUnlockStore() = default;

  // Whether secrets can be remembered here at all; false turns "remember" off.
  virtual bool available() const = 0;
  // Whether a secret is remembered for the phone.
  virtual bool has(const std::string& id) const = 0;
  // The remembered secret when there is one that is valid, non-empty UTF-8; else nothing.
  virtual void secret(const std::string& id,
                      std::function<void(std::optional<std::string> secret)> completion) = 0;
  // Remembers `secret` for the phone named `name`, replacing what was remembered for it;
  // `completion` gets nothing once it is kept, or the keyring's refusal (logged here).
  virtual void save(
      const std::string& secret, const std::string& id, const std::string& name,
      std::function<void(std::optional<SecretStore::Refusal> refusal)> completion) = 0;
  // Forgets the phone's secret; `has` says false from now on.
  virtual void forget(const std::string& id) = 0;
};

}  // namespace tessaranth
