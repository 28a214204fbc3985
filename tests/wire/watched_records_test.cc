/*
 * Checks when WatchedRecords tells a watcher whether its record reached the peer, with a transport
 * whose counters the tests set by hand. A record is watched, then handed over with the transport,
 * whose counts at that moment fix where it ends, and then settled against an acknowledged count.
 * Its callback gets true once that count covers the end.
 */
#include "wire/watched_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/stub_transport.h"
#include "wire/frame_transport.h"

namespace tessaranth {
namespace {

// Counts as a TCP transport keeps them: a write under way has handed the kernel bytes that the
// transport still counts as unsent, and the socket's unacknowledged count holds them already.
class CountingTransport final : public test::StubTransport {
 public:
  std::uint64_t sent = 0;
  std::size_t unsent = 0;
  SendProgress progress;

  std::size_t pendingSendBytes() const override { return unsent; }
  std::size_t unsentBytes() const override { return unsent; }
  std::uint64_t sentBytes() const override { return sent; }
  SendProgress sendProgress() const override { return progress; }
};
TEST(WatchedRecordsTest, ARecordIsReachedOnceItsLastByteIsAcknowledgedAndNotBefore) {
  CountingTransport transport;
  transport.sent = 1'000;
  // 400 bytes of the record's frame are in the kernel, unacknowledged; 600 still wait.
  transport.unsent = 600;
  // The two add up to the 1,000 sent; with the 600 unsent, the record ends at 1,600.
  transport.progress = {600, 400};
  WatchedRecords watched;
  std::vector<bool> settled;
  const auto serial = watched.watch([&](bool reached) { settled.push_back(reached); }, 600, 1'000);
  watched.handed(serial, &transport);

  watched.settle(1'599, false);
  EXPECT_TRUE(settled.empty());
  ASSERT_TRUE(watched.progress(1'599).has_value());
  // The record starts at 600, so 1,599 acknowledged leaves 999 of its 1,000 bytes done.
  EXPECT_EQ(watched.progress(1'599)->done, 999u);
  // Its end is 1,600 on the acknowledged count, not 2,000: the kernel's 400 count once.
  watched.settle(1'600, false);
  EXPECT_EQ(settled, std::vector<bool>{true});
  EXPECT_TRUE(watched.empty());
  EXPECT_FALSE(watched.progress(1'600).has_value());
}

TEST(WatchedRecordsTest, WhatIsNotHandedOrIsCutOffIsSettledAsNotReached) {
  struct Case {
    const char* what;
    bool handed;
    std::optional<std::uint64_t> acknowledged;
    bool dropping;
    // Empty means the callback has not run and the record is still watched.
    std::vector<bool> settled;
  };
  const Case cases[] = {
      {"not handed to the transport", false, std::nullopt, false, {false}},
      {"the link went before its end", true, 10, true, {false}},
      {"the link went with no reading", true, std::nullopt, true, {false}},
      {"no reading yet, the link up", true, std::nullopt, false, {}},
      {"reached as the link goes", true, 100, true, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CountingTransport transport;
    // With nothing unsent the record ends at 100, so a reading of 10 falls short and 100 reaches
    // it even while the link drops.
    transport.sent = 100;
    WatchedRecords watched;
    std::vector<bool> settled;
    const auto serial = watched.watch([&](bool reached) { settled.push_back(reached); });
    watched.handed(serial, c.handed ? &transport : nullptr);
    watched.settle(c.acknowledged, c.dropping);
    EXPECT_EQ(settled, c.settled);
  }
}

// The second watch is made inside the first one's callback, while settle is still running. It must
// neither be lost nor be settled by that same call, and its own callback must run once.
TEST(WatchedRecordsTest, ARecordWatchedFromASettledCallbackStaysWatched) {
  CountingTransport transport;
  transport.sent = 10;
  WatchedRecords watched;
  int again = 0;
  std::uint64_t second = 0;
  const auto first = watched.watch(
      [&](bool) { second = watched.watch([&](bool reached) { again += reached ? 1 : 0; }); });
  watched.handed(first, &transport);
  watched.settle(10, false);
  ASSERT_FALSE(watched.empty());
  // Moves the end of the second record to 20, past the 10 that settled the first.
  transport.sent = 20;
  watched.handed(second, &transport);
  watched.settle(20, false);
  EXPECT_EQ(again, 1);
  EXPECT_TRUE(watched.empty());
}

}  // namespace
}  // namespace tessaranth
