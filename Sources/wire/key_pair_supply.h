#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "base/executor.h"
#include "wire/crypto.h"

namespace tessaranth {

// The links' ephemeral P-256 key pairs, made ahead: one is ready when a connection arrives, so a
// link's handshake does not wait for its key generation. The next is made on the maker queue, off
// every link's queue, once the link that took the last one has finished its handshake: made while
// the handshake runs, it would take a processor from the two ends of the link. A key pair is
// handed out once and never to a second link; at most one waits here. Any thread.
class KeyPairSupply : public std::enable_shared_from_this<KeyPairSupply> {
 public:
  // `maker` runs the generations (a queue on the shared pool); the first starts at once.
  static std::shared_ptr<KeyPairSupply> make(std::shared_ptr<Executor> maker);

  // The key pair made ahead, or one made now when none is ready (the first, or links arriving
  // faster than the maker makes them). Throws CryptoError when one made now fails.
  crypto::P256PrivateKey take();
  // Starts making the next on the maker, unless one is ready or being made. A link that took one
  // calls this once its handshake is over, whichever way it ended.
  void replenish();

  // Use make(); public for std::make_shared.
  explicit KeyPairSupply(std::shared_ptr<Executor> maker);

 private:
  // On the maker queue.
  void makeNext();

  const std::shared_ptr<Executor> maker_;
  std::mutex mutex_;
  std::optional<crypto::P256PrivateKey> ready_;
  // A generation is queued or running; a second is never queued beside it.
  bool making_ = false;
};

}  // namespace tessaranth
