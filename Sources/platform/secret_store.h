#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"

namespace tessaranth {

// This computer's one store of secrets: generic items in the user's keyring through the Secret
// Service (libsecret), one per (service, account) under the schema
// "com.ostravaneworks.tessaranth.Secret" with the string attributes "service" and "account". The
// phone unlock secrets and the viewer's host keys both live here.
//
// Calls run one at a time, in the order they were made (a removal made after a write removes
// what the write stored), on the store's own thread "tessaranth.keyring", which runs a GLib main
// context of its own, as asynchronous libsecret calls on the session bus (DBUS_SESSION_BUS_ADDRESS,
// else the user's bus socket in XDG_RUNTIME_DIR; none is ever started). A listing that fails says
// so rather than answering an empty list. Each call is bounded (5 s
// from the moment it is made, its wait for earlier calls included): when the keyring has not
// answered by then the call is cancelled, and a lookup finds nothing, a write is refused. Results
// are queued on the executor the caller names; no caller ever waits for the keyring. Lookups never
// unlock a collection and never prompt; a write to a locked collection is refused without asking. A
// keyring service that restarts forgets the store's session: the first call that the new service
// refuses for it opens a new session and runs again, once, within its bound. A call that finds the
// service gone (nobody owns its name, it left during the call, the bus closed) is refused as
// no service, and the store counts as without one from then on. When no Secret Service answered
// the start or a call found it gone (at login the keyring may start after this program), each later
// call looks for one again before it runs, within its own bound; the first failure is logged,
// the quiet ones after it are not, and the attempt that succeeds is. A secret never reaches a
// log line.
//
// Thread-safe. Destroying the store cancels what is under way and stops its thread; completions
// not yet queued by then are dropped, so every executor named in a call must outlive the store
// (or the call).
class SecretStore {
 public:
  // Why a write or a clear did not happen: the code of libsecret's or GLib's error (in its own
  // domain, as the log reports it) and its message.
  struct Refusal {
    enum class Kind {
      noService,  // no Secret Service answered the last attempt to open it, or it is gone
      locked,     // the item or the collection it would go to is locked
      timedOut,   // the keyring did not answer within the bound
      failed,     // the service answered with an error
    };
    Kind kind = Kind::failed;
    int code = 0;
    std::string reason;
    // An outage or a lapsed bound, which the store's own log line (Options::log) has said.
    bool logged() const { return kind == Kind::noService || kind == Kind::timedOut; }
  };

  struct Options {
    // The bound of every call, and of the start.
    Duration bound = std::chrono::seconds(5);
    // One line for the owner's log (no service at the start or the first attempt after it, a
    // later attempt that found one, a call that ran out of time); called on the store's thread.
    // Never carries a secret.
    std::function<void(const std::string& line)> log;
  };

  // Starts the thread and, on it, connects to the session bus and opens a session with the
  // Secret Service. Calls made before that has finished wait for it, within their own bound; so
  // do the calls made while a later attempt runs.
  static std::shared_ptr<SecretStore> start(Options options);
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Whether a Secret Service answered the last attempt to open it (the start, or a call's
  // attempt after a start that found none), and no call has found it gone since; false while the
  // start is under way. Any thread.
  bool available() const;
  // Queues `done(available())` on `to` once the attempt under way, if any, has finished.
  void whenStarted(Executor& to, std::function<void(bool available)> done);

  // The secret of the item, when an unlocked one exists; nothing otherwise (no item, only a
  // locked one, no service, an error, no answer in time).
  void lookup(const std::string& service, const std::string& account, Executor& to,
              std::function<void(std::optional<std::string> secret)> done);
  // What a lookup found: the secret of an unlocked item; or no secret, with `unreachable` saying
  // why when the keyring could not tell whether the item exists (no service, no answer in time,
  // an error) or holds it only locked. Neither: there is no such item.
  struct Found {
    std::optional<std::string> secret;
    std::optional<Refusal> unreachable;
  };
  // lookup() that tells a missing item from a keyring that could not be read.
  void find(const std::string& service, const std::string& account, Executor& to,
            std::function<void(Found found)> done);
  // What a listing found: the accounts of the unlocked items; or, with `failure`, none, because
  // the keyring could not list them (no service, no answer in time, an error), which says
  // nothing about which items exist.
  struct Listed {
    std::vector<std::string> accounts;
    std::optional<Refusal> failure;
  };
  // The accounts of the unlocked items of `service`, without repeats, in the service's order.
  void accounts(const std::string& service, Executor& to, std::function<void(Listed listed)> done);
  // Replaces the secret of the existing unlocked item (its label kept when `keepLabel`, else
  // replaced by `label`), or creates an item labelled `label` in the default collection.
  // `done(nothing)`: stored.
  void store(const std::string& service, const std::string& account, const std::string& label,
             const std::string& secret, bool keepLabel, Executor& to,
             std::function<void(std::optional<Refusal> refusal)> done);
  // Deletes the unlocked items of the account. `done(nothing)`: none is left; a locked item stays
  // and is refused as locked.
  void clear(const std::string& service, const std::string& account, Executor& to,
             std::function<void(std::optional<Refusal> refusal)> done);

  struct Impl;  // lives on the store's thread
  // Use start(); public for std::make_shared.
  struct Token {};
  SecretStore(Token, std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaranth
