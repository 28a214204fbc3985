#include "files/send_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaranth::test {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// The chunks one pump sends from a fresh pacer: the limits that stop it, as a table.
TEST(SendWindowTest, OnePumpSendsWhatTheWindowBacklogAndPacerAllow) {
  struct Case {
    const char* what;
    bool video;
    std::int64_t pending;
    SendWindow window;
    std::vector<std::uint64_t> chunks;
  } cases[] = {
      {"beside video one 64 KiB chunk fills the backlog", true, 0, {10 * MiB, 0, 0}, {64 * KiB}},
      {"without video four 256 KiB chunks pass 1 MiB",
       false,
       0,
       {10 * MiB, 0, 0},
       {256 * KiB, 256 * KiB, 256 * KiB, 256 * KiB}},
      {"a full backlog stops at once while bytes are in flight",
       false,
       static_cast<std::int64_t>(MiB),
       {10 * MiB, 256 * KiB, 0},
       {}},
      // A reading of the backlog can only be stale then: one chunk brings a fresh one.
      {"with nothing in flight one chunk passes a full backlog",
       false,
       static_cast<std::int64_t>(MiB),
       {10 * MiB, 256 * KiB, 256 * KiB},
       {256 * KiB}},
      {"beside video a 64 KiB backlog stops even with nothing in flight",
       true,
       64 * KiB,
       {10 * MiB, 0, 0},
       {}},
      {"the window stops at 2 MiB in flight", false, 0, {10 * MiB, 2 * MiB, 0}, {}},
      {"room for one more in the window", false, 0, {10 * MiB, 2 * MiB - 1, 0}, {256 * KiB}},
      {"beside video the window is 128 KiB", true, 0, {10 * MiB, 128 * KiB, 0}, {}},
      {"the last chunk is short", false, 0, {300 * KiB, 256 * KiB, 256 * KiB}, {44 * KiB}},
      {"nothing left", false, 0, {5, 5, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto limits = SendLimits::forVideo(c.video);
    Pacer pacer;
    SendWindow window = c.window;
    std::int64_t pending = c.pending;
    std::vector<std::uint64_t> sent;
    const MonoTime now(std::chrono::hours(5));
    while (const auto length = nextChunk(window, limits, pending, pacer, now)) {
      sent.push_back(*length);
      window.sent += *length;
      pending += static_cast<std::int64_t>(*length) + SendLimits::kRecordOverhead;
    }
    EXPECT_EQ(sent, c.chunks);
  }
}

// Beside video the bucket holds two chunks and refills at 2.5 MB/s; without video the pacer is
// neither asked nor changed.
TEST(SendWindowTest, PacerRefillsAtTheRateUpToTwoChunks) {
  const auto video = SendLimits::forVideo(true);
  Pacer pacer;
  const MonoTime start(std::chrono::hours(5));
  struct Step {
    Duration after;
    bool taken;
    double tokensAfter;
  } steps[] = {
      {Duration(0), true, 65'536},     // first use: a full bucket of 131,072
      {Duration(0), true, 0},          // the second chunk of the burst
      {Duration(0), false, 0},         // empty
      {seconds(0.02), false, 50'000},  // 50,000 bytes in 20 ms: not yet a chunk
      {seconds(0.0063), true, 214},    // 15,750 more: enough
      {seconds(10), true, 65'536},     // capped at two chunks
  };
  MonoTime now = start;
  for (const auto& step : steps) {
    now += step.after;
    EXPECT_EQ(pacer.take(65'536, now, video), step.taken);
    EXPECT_NEAR(pacer.tokens, step.tokensAfter, 1.0);
  }

  Pacer untouched;
  SendWindow window{10 * MiB, 0, 0};
  EXPECT_TRUE(nextChunk(window, SendLimits::forVideo(false), 0, untouched, start));
  EXPECT_FALSE(untouched.last.has_value());
  EXPECT_EQ(untouched.tokens, 0);
}

}  // namespace
}  // namespace tessaranth::test
