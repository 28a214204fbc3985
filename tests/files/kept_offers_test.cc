// Offers kept for a device's turn are kept as read, bounded whatever their records weigh.

#include "files/kept_offers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/file_link_double.h"
#include "wire/byte_writer.h"

namespace tessaranth::test {
namespace {

constexpr std::size_t MiB = 1024 * 1024;

// An offer record as large as a frame may be: a name of the most bytes its length field can say,
// then a MIME type that runs on to the end (readers keep only its first 255 bytes).
Bytes heavyOfferRecord(std::uint32_t id, std::size_t total) {
  ByteWriter writer(total);
  writer.u32(id).u64(1000).u8(0).u32(7).u16(0).u16(1).u16(0xFFFF);
  writer.bytes(Bytes(0xFFFF, 'n'));
  writer.bytes(Bytes(total - 23 - 0xFFFF, 'm'));
  return std::move(writer).take();
}

FileOffer small(std::uint32_t id) {
  return FileOffer{.id = id, .size = 10, .batch = 1, .count = 1, .name = "a.txt", .mime = "t/p"};
}

KeptOffers::Answerable all() {
  return [](const KeptOffers::Kept&) { return true; };
}

// Eight offers of 32 MiB records, all one link may keep, hold what was read of them: well under
// a quarter of a MiB each (a 64 KiB name, decoded, and 255 bytes of type), not the records.
TEST(KeptOffersTest, KeepsWhatWasReadNotTheRecord) {
  KeptOffers kept;
  auto link = std::make_shared<RecordingFileLink>();
  const MonoTime at{};
  for (std::uint32_t id = 1; id <= KeptOffers::kPerLink; ++id) {
    const Bytes record = heavyOfferRecord(id, 32 * MiB);
    EXPECT_TRUE(kept.keep(link, "D", FileOffer::fromPayload(record), at));
  }
  EXPECT_EQ(kept.size(), KeptOffers::kPerLink);
  EXPECT_LT(kept.heldBytes(), KeptOffers::kPerLink * MiB / 4);
  const auto first = kept.takeFirst(link, all());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offer.id, 1u);
  EXPECT_EQ(first->offer.name.size(), 0xFFFFu);
  EXPECT_EQ(first->offer.mime.size(), 255u);
}

// Per link at most kPerLink; a repeat takes the kept offer's place and keeps its time, so its
// device's work still counts from the first; the oldest that may be answered comes first.
TEST(KeptOffersTest, OneLinksOffersAreBoundedAndKeepTheirPlace) {
  KeptOffers kept;
  auto a = std::make_shared<RecordingFileLink>();
  auto b = std::make_shared<RecordingFileLink>();
  const MonoTime t0{};
  for (std::uint32_t id = 1; id <= KeptOffers::kPerLink; ++id) {
    EXPECT_TRUE(kept.keep(a, "A", small(id), t0 + seconds(id)));
  }
  EXPECT_FALSE(kept.keep(a, "A", small(99), t0 + seconds(20)));
  EXPECT_FALSE(kept.has(a, 99));
  EXPECT_TRUE(kept.keep(b, "B", small(99), t0 + seconds(20)));

  FileOffer renamed = small(1);
  renamed.name = "b.txt";
  EXPECT_TRUE(kept.keep(a, "A", renamed, t0 + seconds(30)));
  EXPECT_EQ(kept.oldest(a, all()), t0 + seconds(1));

  // Only even ids may be answered now: the rest wait, in their order.
  auto even = [](const KeptOffers::Kept& each) { return each.offer.id % 2 == 0; };
  EXPECT_EQ(kept.oldest(a, even), t0 + seconds(2));
  std::vector<std::uint32_t> taken;
  while (auto next = kept.takeFirst(a, even)) taken.push_back(next->offer.id);
  EXPECT_EQ(taken, (std::vector<std::uint32_t>{2, 4, 6, 8}));
  const auto first = kept.takeFirst(a, all());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offer.name, "b.txt");
  EXPECT_EQ(first->at, t0 + seconds(1));

  kept.drop(a, 3);
  EXPECT_FALSE(kept.has(a, 3));
  b.reset();
  kept.forget(a);
  EXPECT_EQ(kept.size(), 0u);
}

}  // namespace
}  // namespace tessaranth::test
