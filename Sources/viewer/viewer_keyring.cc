/*
 * Adapts the process's secret store to the narrower interface the viewer store works with: an
 * account and its secret under one fixed service. Each call goes to the store with the caller's
 * executor, and a refusal is turned into text on the way back. The adapter holds just the store
 * and the service name, both const, so concurrent calls share no changing state here. The service
 * name depends on an environment variable, which keeps the keys of differently configured
 * instances apart.
 */
#include "viewer/viewer_keyring.h"

#include <cstdlib>
#include <utility>

#include "wire/log.h"

namespace tessaranth {

namespace {

// A refusal without a reason still gives readable text: code 5 with an empty reason becomes "5".
std::string describe(const SecretStore::Refusal& refusal) {
  return refusal.reason.empty() ? std::to_string(refusal.code) : refusal.reason;
}

class SecretServiceViewerKeyring final : public ViewerKeyring {
 public:
  SecretServiceViewerKeyring(std::shared_ptr<SecretStore> store, std::string service)
      : store_(std::move(store)), service_(std::move(service)) {}

  void read(const std::string& account, Executor& to, std::function<void(Found)> done) override {
    // The closure captures `done` and not this adapter, so the answer may arrive after the adapter
    // is gone.
    store_->find(service_, account, to, [done = std::move(done)](SecretStore::Found found) {
      Found answer;
      answer.secret = std::move(found.secret);
      if (found.unreachable) answer.unreachable = describe(*found.unreachable);
      done(std::move(answer));
    });
  }

  void write(const std::string& account, const std::string& label, const std::string& secret,
             Executor& to, std::function<void(std::optional<std::string>)> done) override {
    // The label follows the host's name: a host paired again under a new name is relabelled.
    store_->store(service_, account, label, secret, false, to,
                  [done = std::move(done)](std::optional<SecretStore::Refusal> refusal) {
                    if (!refusal) return done(std::nullopt);
                    done(describe(*refusal));
                  });
  }

  void erase(const std::string& account, Executor& to, std::function<void()> done) override {
    store_->clear(service_, account, to,
                  [done = std::move(done)](std::optional<SecretStore::Refusal> refusal) {
                    // The key stays in the keyring, unused.
                    if (refusal && !refusal->logged()) {
                      Log::info("viewer: keyring removal failed (" + describe(*refusal) + ")");
                    }
                    done();
                  });
  }

 private:
  const std::shared_ptr<SecretStore> store_;
  const std::string service_;
};

}  // namespace

std::shared_ptr<ViewerKeyring> ViewerKeyring::secretService(std::shared_ptr<SecretStore> store,
                                                            std::string service) {
  return std::make_shared<SecretServiceViewerKeyring>(std::move(store), std::move(service));
}

std::string ViewerKeyring::serviceFor(const char* home) {
  std::string service = "Vembarlow viewer";
  // A null and an empty home give the same plain name; "/tmp/a" gives "Vembarlow viewer (/tmp/a)".
  if (home && *home) service += std::string(" (") + home + ")";
  return service;
}

const std::string& ViewerKeyring::defaultService() {
  // Built once, even when threads race to it; a later change of the variable has no effect in this
  // process.
  static const std::string forThisProcess = serviceFor(std::getenv("TESSARANTH_HOME"));
  return forThisProcess;
}

}  // namespace tessaranth
