#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "platform/secret_store.h"

namespace tessaranth {

// The keyring as the viewer store sees it: one secret per paired host, the account its host id,
// under one service. Each call answers exactly once, on the executor the caller names, within
// the keyring's bound (5 s); calls run in the order they were made, so an erase follows the
// write before it. The keyring's own thread waits on no one. Secrets never reach a log line.
// Thread-safe; tests use an in-memory double.
class ViewerKeyring {
 public:
  virtual ~ViewerKeyring() = default;

  // What a read found: the item's secret; or none, with `unreachable` saying why (never a
  // secret) when the keyring could not be read (no Secret Service, locked, no answer in time, an
  // error), so the item may well be there. Neither: there is no such item.
  struct Found {
    std::optional<std::string> secret;
    std::optional<std::string> unreachable;
  };

  virtual void read(const std::string& account, Executor& to,
                    std::function<void(Found found)> done) = 0;
  // Stores `secret`, replacing the item's secret and label, or creates the item.
  // `done(nothing)`: stored; otherwise why not (no keyring, locked, no answer in time, an error).
  virtual void write(const std::string& account, const std::string& label,
                     const std::string& secret, Executor& to,
                     std::function<void(std::optional<std::string> refusal)> done) = 0;
  // Deletes the account's item; whatever happened, `done` runs.
  virtual void erase(const std::string& account, Executor& to, std::function<void()> done) = 0;

  // The Secret Service through the process's secret store, under `service`.
  static std::shared_ptr<ViewerKeyring> secretService(std::shared_ptr<SecretStore> store,
                                                      std::string service = defaultService());
  // "Vembarlow viewer", with " (" + TESSARANTH_HOME + ")" when that (here `home`) is set and not
  // empty, so a developer instance keeps keys of its own.
  static std::string serviceFor(const char* home);
  // This process's service, from TESSARANTH_HOME read on first use.
  static const std::string& defaultService();
};

}  // namespace tessaranth
