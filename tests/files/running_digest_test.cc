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

TEST(RunningDigestTest, LentPiecesAreHashedInPlaceAndGoBackToTheirShelf) {
  // Received chunks (lent, after their 12-byte header) between copied views, as a resumed file
  // gets them: one digest of the whole, and each lent buffer back on its shelf once hashed.
  auto shelf = std::make_shared<BufferShelf>(16, 1 << 20);
  Bytes whole;
  RunningDigest running;
  for (int i = 0; i < 6; ++i) {
    Bytes record = randomBytes(12 + 262'144);
    whole.insert(whole.end(), record.begin() + 12, record.end());
    FilePayload chunk(std::move(record), 0, shelf);
    chunk.skip(12);
    running.updateInPlace(std::move(chunk));
    const Bytes copied = randomBytes(1000 + static_cast<std::size_t>(i));
    whole.insert(whole.end(), copied.begin(), copied.end());
    running.update(ByteView(copied));
  }
  running.updateInPlace(FilePayload(Bytes{}, 0, shelf));  // an empty chunk adds nothing
  EXPECT_EQ(running.finish(), digestOf(whole));
  EXPECT_EQ(shelf->count(), 6u);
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
