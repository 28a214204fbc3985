#include "session/file_payload.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tessaranth {
namespace {

// A buffer recognisable by its first byte once back on a shelf.
Bytes marked(std::uint8_t mark, std::size_t size = 64) {
  Bytes bytes(size, 0);
  bytes[0] = mark;
  return bytes;
}

TEST(FilePayloadTest, LentStorageGoesBackToItsShelfWhenTheLastHolderLetsGo) {
  auto shelf = std::make_shared<BufferShelf>(8, 1024);
  {
    FilePayload first(marked(1), 1, shelf);
    EXPECT_TRUE(first.lent());
    EXPECT_EQ(first.size(), 63u);
    first.skip(2);
    EXPECT_EQ(first.view().size(), 61u);
    // Moved along twice: still one buffer, given back once.
    FilePayload moved(std::move(first));
    FilePayload second(marked(2), 0, shelf);
    second = std::move(moved);  // the overwritten payload's storage goes back now
    EXPECT_EQ(shelf->count(), 1u);
    EXPECT_EQ(first.size(), 0u);
    EXPECT_FALSE(first.lent());
  }
  ASSERT_EQ(shelf->count(), 2u);
  std::vector<std::uint8_t> marks{shelf->take()[0], shelf->take()[0]};
  EXPECT_EQ(marks, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(shelf->take(), Bytes());  // an empty shelf gives an empty buffer
}

TEST(FilePayloadTest, ReleasedOrOwnedStorageNeverReachesAShelf) {
  auto shelf = std::make_shared<BufferShelf>(8, 1024);
  FilePayload lent(marked(3), 0, shelf);
  const Bytes taken = lent.release();
  EXPECT_EQ(taken[0], 3);
  EXPECT_FALSE(lent.lent());
  EXPECT_EQ(lent.size(), 0u);
  { FilePayload owned(marked(4)); }
  EXPECT_EQ(shelf->count(), 0u);
  // An offset beyond the storage is an empty view, and so is a skip beyond its end.
  FilePayload beyond(marked(5, 4), 9, shelf);
  EXPECT_TRUE(beyond.view().empty());
  FilePayload skipped(marked(6, 4));
  skipped.skip(100);
  EXPECT_TRUE(skipped.view().empty());
}

// take() gives the payload's own bytes as storage of their own: an owned payload hands its
// storage over without a copy; a lent one, or one with bytes skipped, is copied and a lent
// storage goes back to its shelf.
TEST(FilePayloadTest, TakeHandsOverOwnedBytesAndCopiesLentOnes) {
  struct Case {
    const char* name;
    bool lent;
    std::size_t offset;
    bool handedOver;
  };
  const Case cases[] = {
      {"owned whole", false, 0, true},
      {"lent whole", true, 0, false},
      {"lent after a header", true, 12, false},
  };
  for (const auto& c : cases) {
    auto shelf = std::make_shared<BufferShelf>(8, 1024);
    Bytes storage = marked(7, 40);
    storage[39] = 9;
    const std::uint8_t* at = storage.data();
    FilePayload payload =
        c.lent ? FilePayload(std::move(storage), c.offset, shelf) : FilePayload(std::move(storage));
    const Bytes expected(payload.view().begin(), payload.view().end());
    const Bytes taken = payload.take();
    EXPECT_EQ(taken, expected) << c.name;
    EXPECT_EQ(taken.data() == at, c.handedOver) << c.name;
    EXPECT_EQ(payload.size(), 0u) << c.name;
    EXPECT_FALSE(payload.lent()) << c.name;
    EXPECT_EQ(shelf->count(), c.lent ? 1u : 0u) << c.name;
    if (c.lent) {
      EXPECT_EQ(shelf->take().data(), at) << c.name;
    }
  }
  // Skipped bytes are left out of an owned payload's bytes too.
  FilePayload skipped(marked(8, 10));
  skipped.skip(4);
  EXPECT_EQ(skipped.take(), Bytes(6, 0));
}

TEST(BufferShelfTest, KeepsAtMostItsCountOfBuffersNoLargerThanItsBound) {
  struct Case {
    const char* name;
    std::vector<std::size_t> given;  // capacities
    std::size_t kept;
  };
  const Case cases[] = {
      {"up to the count", {100, 200, 300}, 3},
      {"beyond the count", {100, 200, 300, 400, 500}, 3},
      {"too large", {100, 1025, 1024}, 2},
      {"empty buffers", {0, 0, 10}, 1},
  };
  for (const auto& c : cases) {
    BufferShelf shelf(3, 1024);
    for (const std::size_t capacity : c.given) {
      Bytes buffer;
      buffer.reserve(capacity);
      shelf.give(std::move(buffer));
    }
    EXPECT_EQ(shelf.count(), c.kept) << c.name;
    for (std::size_t i = 0; i < c.kept; ++i) {
      EXPECT_LE(shelf.take().capacity(), 1024u) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaranth
