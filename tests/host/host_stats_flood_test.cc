// A paired peer that floods the statistics service with watch and stop requests while the
// process may open few files: the host keeps one sampler whatever the peer sends, stays up,
// answers a fresh link, and holds no more files afterwards than before. The host runs in virtual
// time with this computer's own samplers; the statistics queue runs only when the test says, as
// a statistics queue far behind its requests would.

#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "stats/system_stats_service.h"
#include "support/host_fixture.h"
#include "wire/byte_writer.h"

namespace tessaranth::test {
namespace {

constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";

class HostStatsFloodTest : public HostControllerTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    deps.makeStats = [this](const std::string& hostName) -> std::shared_ptr<StatsPort> {
      return SystemStatsService::make(hostName, queue, stats, [](const std::string& name) {
        return std::make_shared<SystemSampler>(name);
      });
    };
  }
  void TearDown() override {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
    HostControllerTest::TearDown();
  }

  // Lets the statistics queue catch up, and the main queue take what it sent back.
  void drainStats() {
    while (stats->runUntilIdle() + queue->runUntilIdle() > 0) {
    }
  }

  // The files this process holds open, counted once the pairing store's saves are done: the
  // sampler runs on the test's thread, a save on the store's own, which would otherwise add its
  // file to the count whenever the two meet.
  std::size_t openFiles() {
    settleStore();
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
      ++count;
    }
    return count;
  }

  std::shared_ptr<ManualQueue> stats =
      std::make_shared<ManualQueue>(queue->sharedClock(), "tessaranth.stats");
  rlimit saved_{};
};

TEST_F(HostStatsFloodTest, AWatchFloodHoldsOneSamplersFilesAndTheHostAnswersAFreshLink) {
  make();
  Link flooder = resume(kA, "Flood");
  // One round first: what the process opens once and keeps (its threads' reactors, the
  // machine's description) is open before the count is taken.
  flooder.peer->sendRecord(MsgType::statsRequest, Bytes{1});
  run();
  drainStats();
  flooder.peer->sendRecord(MsgType::statsRequest, Bytes{0});
  run();
  drainStats();
  const std::size_t before = openFiles();

  // Room for a few hundred more files: one sampler fits (it keeps at most half the limit), a
  // sampler per request would not.
  rlimit lowered = saved_;
  lowered.rlim_cur = static_cast<rlim_t>(before + 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  for (int i = 0; i < 10'000; ++i) {
    flooder.peer->sendRecord(MsgType::statsRequest, Bytes{static_cast<std::uint8_t>(1 - i % 2)});
  }
  run();
  // The statistics queue has run nothing yet: at most one sampler stands, with its /proc folder.
  ASSERT_LE(openFiles(), before + 4);
  EXPECT_LE(stats->pending(), 2u);

  drainStats();
  EXPECT_EQ(openFiles(), before) << "the last request stopped the watch: no sampler is left";
  EXPECT_FALSE(isClosed(flooder));

  // A fresh link is answered while the flooder stays linked.
  Link fresh = resume(kB, "Fresh");
  ASSERT_EQ(fresh.session->phase(), Session::Phase::established);
  fresh.peer->sendRecord(MsgType::ping, ByteWriter().u64(7).data());
  run();
  const auto records = fresh.peer->state().records;
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().type, byteOf(MsgType::pong));

  // And watching still works for it, within the lowered limit.
  fresh.peer->sendRecord(MsgType::statsRequest, Bytes{1});
  run();
  drainStats();
  advance(std::chrono::milliseconds(600));
  drainStats();
  bool gotStats = false;
  for (const auto& record : fresh.peer->state().records) {
    gotStats = gotStats || record.type == byteOf(MsgType::systemStats);
  }
  EXPECT_TRUE(gotStats);
  fresh.peer->sendRecord(MsgType::statsRequest, Bytes{0});
  run();
  drainStats();
  EXPECT_EQ(openFiles(), before);
}

}  // namespace
}  // namespace tessaranth::test
