#include "wire/key_pair_supply.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "support/manual_queue.h"
#include "wire/bytes.h"

namespace tessaranth::test {
namespace {

// A key pair works when its public key is its own: an agreement with a peer gives the same secret
// from both sides.
void expectWorking(const crypto::P256PrivateKey& key) {
  ASSERT_EQ(key.publicKey().size(), crypto::kP256PublicKeyLength);
  const auto peer = crypto::P256PrivateKey::generate();
  EXPECT_EQ(key.sharedSecret(peer.publicKey()), peer.sharedSecret(key.publicKey()));
}

TEST(KeyPairSupplyTest, HandsOutTheKeyPairMadeAheadAndMakesTheNextOnlyWhenAsked) {
  auto maker = std::make_shared<ManualQueue>();
  auto supply = KeyPairSupply::make(maker);
  // The first is made ahead as well, on the maker.
  EXPECT_EQ(maker->pending(), 1u);
  maker->runUntilIdle();

  const crypto::P256PrivateKey first = supply->take();
  expectWorking(first);
  // Nothing is made while the link that took it is in its handshake.
  EXPECT_EQ(maker->pending(), 0u);

  // With none ready, the next caller gets one made for it, never the one already handed out.
  const crypto::P256PrivateKey second = supply->take();
  expectWorking(second);
  EXPECT_NE(second.publicKey(), first.publicKey());

  // Asked twice, the maker makes one.
  supply->replenish();
  supply->replenish();
  EXPECT_EQ(maker->runUntilIdle(), 1u);
  // One ready: asking again makes none.
  supply->replenish();
  EXPECT_EQ(maker->pending(), 0u);

  const crypto::P256PrivateKey third = supply->take();
  expectWorking(third);
  EXPECT_NE(third.publicKey(), first.publicKey());
  EXPECT_NE(third.publicKey(), second.publicKey());
}

TEST(KeyPairSupplyTest, NoKeyPairGoesToTwoTakersAtOnce) {
  auto supply = KeyPairSupply::make(SerialQueue::make("tessaranth.test.keys"));
  constexpr int kThreads = 4;
  constexpr int kTakes = 25;
  std::mutex mutex;
  std::set<std::string> seen;  // public keys in hex
  std::size_t taken = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kTakes; ++i) {
        const crypto::P256PrivateKey key = supply->take();
        supply->replenish();
        std::lock_guard lock(mutex);
        seen.insert(hex(key.publicKey()));
        ++taken;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken, std::size_t{kThreads * kTakes});
  EXPECT_EQ(seen.size(), taken);
}

TEST(KeyPairSupplyTest, AGenerationQueuedForASupplyThatIsGoneDoesNothing) {
  auto maker = std::make_shared<ManualQueue>();
  auto supply = KeyPairSupply::make(maker);
  supply.reset();
  EXPECT_EQ(maker->runUntilIdle(), 1u);
}

}  // namespace
}  // namespace tessaranth::test
