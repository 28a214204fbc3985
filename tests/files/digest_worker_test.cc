/*
 * Checks that files are hashed one after another on a thread other than the caller's, and that
 * destroying the worker ends its callbacks. A file that cannot be read yields no digest but keeps
 * its place in the order.
 */
#include "files/digest_worker.h"

#include <gtest/gtest.h>

#include <future>

#include "support/file_center_rig.h"
#include "wire/crypto.h"

namespace tessaranth::test {
namespace {

TEST(DigestWorkerTest, HashesOnItsOwnThreadInOrder) {
  ScratchFolder folder;
  FileCenterRig rig;
  // Several megabytes and an odd remainder, so the digest has to cover a last piece that is not a
  // round size.
  const auto big = FileCenterRig::pattern(9 * 1024 * 1024 + 7);
  const auto first = rig.file("big.bin", big);
  const auto second = rig.file("empty", {});
  DigestWorker worker;
  std::promise<std::vector<std::optional<Bytes>>> results;
  auto collected = std::make_shared<std::vector<std::optional<Bytes>>>();
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> otherThread{true};
  worker.hash(first, [&, collected](std::optional<Bytes> digest) {
    otherThread = otherThread && std::this_thread::get_id() != caller;
    collected->push_back(std::move(digest));
  });
  worker.hash(folder.path() / "missing", [collected](std::optional<Bytes> digest) {
    collected->push_back(std::move(digest));
  });
  worker.hash(second, [&, collected](std::optional<Bytes> digest) {
    collected->push_back(std::move(digest));
    results.set_value(*collected);
  });
  // Blocks until the last job sets the promise; the list is complete then because jobs run in
  // order.
  const auto digests = results.get_future().get();
  ASSERT_EQ(digests.size(), 3u);
  EXPECT_EQ(digests[0], crypto::sha256(big));
  EXPECT_FALSE(digests[1]);
  EXPECT_EQ(digests[2], crypto::sha256({}));
  EXPECT_TRUE(otherThread);
}

TEST(DigestWorkerTest, StoppingAbandonsQueuedJobs) {
  FileCenterRig rig;
  const auto file = rig.file("a.bin", FileCenterRig::pattern(1024));
  std::atomic<int> calls{0};
  {
    DigestWorker worker;
    // The callbacks refer to `calls` on the test's stack, so none may run after the worker's
    // destructor returns.
    for (int i = 0; i < 50; ++i) worker.hash(file, [&](std::optional<Bytes>) { ++calls; });
  }
  EXPECT_LE(calls.load(), 50);
  const int after = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), after);  // nothing runs once the worker is gone
}

}  // namespace
}  // namespace tessaranth::test
