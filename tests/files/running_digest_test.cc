#include "files/running_digest.h"

#include <gtest/gtest.h>

#include "files/file_digest.h"

namespace tessaranth {
namespace {

Bytes digestOf(ByteView data) {
  FileDigest digest;
  digest.update(data);
  return digest.finish();
}

TEST(RunningDigestTest, PiecesBeyondTheBacklogGiveTheDigestOfTheWhole) {
  // More than the backlog, in pieces of uneven sizes: the updates wait for the thread and the
  // order of the pieces is kept.
  const Bytes data = randomBytes(3 * RunningDigest::kBacklog + 12'345);
  RunningDigest running;
  std::size_t at = 0;
  for (std::size_t step = 1; at < data.size(); step = step * 7 % 1'000'003 + 1) {
    const std::size_t length = std::min(step * 37, data.size() - at);
    running.update(ByteView(data.data() + at, length));
    at += length;
  }
  EXPECT_EQ(running.finish(), digestOf(data));
  // Afterwards it starts afresh.
  const Bytes more = randomBytes(1000);
  running.update(more);
  EXPECT_EQ(running.finish(), digestOf(more));
}

TEST(RunningDigestTest, NothingGivenIsTheDigestOfNothing) {
  RunningDigest running;
  running.update(ByteView());
  EXPECT_EQ(running.finish(), digestOf(ByteView()));
}

TEST(RunningDigestTest, ADigestLeftUnfinishedEndsWithoutWaiting) {
  auto running = std::make_unique<RunningDigest>();
  const Bytes data = randomBytes(RunningDigest::kBacklog);
  running->update(data);
  running.reset();  // a transfer dropped halfway: the thread stops at the next piece
  SUCCEED();
}

}  // namespace
}  // namespace tessaranth
