/*
 * Makes the file centre and the update store when they are first asked for and hands out raw
 * pointers that the host keeps owning. One mutex guards both, so callers on different queues get
 * the same object. Each works in its own subfolder and on the host's queue, and teardown drops
 * both under the same lock.
 */
#include "selftest/test_host.h"

#include <utility>

#include "files/file_center.h"
#include "host/update_store.h"
#include "platform/null_event_sink.h"
#include "session/input_injector.h"
#include "wire/pairing_store.h"

namespace tessaranth {

TestHost::TestHost(std::shared_ptr<PairingStore> store, std::filesystem::path folder)
    : store_(std::move(store)),
      folder_(std::move(folder)),
      input_(InputInjector::make(SerialQueue::make("tessaranth.input"),
                                 std::make_unique<NullEventSink>())) {}

TestHost::~TestHost() {
  // The centre and the store go before the queue their callbacks run on.
  std::lock_guard lock(mutex_);
  files_.reset();
  updates_.reset();
}

FileReceiver* TestHost::files() {
  std::lock_guard lock(mutex_);
  if (!files_) {
    auto dependencies = FileCenter::Dependencies::system(
        main_, nullptr, [] { return false; }, [] { return true; });
    dependencies.incoming = folder_ / "Incoming";
    dependencies.downloads = folder_ / "Downloads";
    // Replaced so that a link arriving in a test opens nothing on this machine.
    dependencies.openLink = [](const std::string&) {};
    dependencies.noOpen = true;
    files_ = FileCenter::make(std::move(dependencies));
    files_->setCallbacks({});
  }
  return files_.get();
}

UpdateSource* TestHost::updates() {
  std::lock_guard lock(mutex_);
  if (!updates_) {
    UpdateStore::Options options;
    options.folder = folder_ / "Updates";
    options.watch = false;
    // The store gets the queue as a plain reference, so main_ has to outlive it.
    updates_ = UpdateStore::make(*main_, std::move(options));
  }
  return updates_.get();
}

bool TestHost::madeFiles() const {
  std::lock_guard lock(mutex_);
  // Only looks, so asking never makes the object.
  return files_ != nullptr;
}

bool TestHost::madeUpdates() const {
  std::lock_guard lock(mutex_);
  return updates_ != nullptr;
}

}  // namespace tessaranth
