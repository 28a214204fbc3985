#include "wire/key_pair_supply.h"

#include <utility>

#include "wire/log.h"

namespace tessaranth {

std::shared_ptr<KeyPairSupply> KeyPairSupply::make(std::shared_ptr<Executor> maker) {
  auto supply = std::make_shared<KeyPairSupply>(std::move(maker));
  // The first is made ahead too: the first link then finds it ready.
  supply->replenish();
  return supply;
}

KeyPairSupply::KeyPairSupply(std::shared_ptr<Executor> maker) : maker_(std::move(maker)) {}

crypto::P256PrivateKey KeyPairSupply::take() {
  std::optional<crypto::P256PrivateKey> taken;
  {
    std::lock_guard lock(mutex_);
    // Moved out and emptied under the lock: no second caller can get the same key pair.
    taken = std::exchange(ready_, std::nullopt);
  }
  if (taken) return std::move(*taken);
  return crypto::P256PrivateKey::generate();
}

void KeyPairSupply::replenish() {
  {
    std::lock_guard lock(mutex_);
    if (ready_ || making_) return;
    making_ = true;
  }
  maker_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->makeNext();
  });
}

void KeyPairSupply::makeNext() {
  std::optional<crypto::P256PrivateKey> made;
  try {
    made.emplace(crypto::P256PrivateKey::generate());
  } catch (const CryptoError& error) {
    // The next link makes its own and reports a failure there; the one after tries here again.
    Log::info("links: could not make a key pair ahead: " + error.describe());
  }
  std::lock_guard lock(mutex_);
  making_ = false;
  if (made && !ready_) ready_ = std::move(made);
}

}  // namespace tessaranth
