// A peer watches and stops watching through a real host session: its statsRequest records reach
// the service and the systemStats records come back sealed, all in virtual time.

#include <gtest/gtest.h>

#include "session/session_fixture.h"
#include "stats/system_stats_service.h"
#include "support/fake_sampler_sections.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

class StatsSessionTest : public SessionTest {
 protected:
  FakeMachine machine{queue->sharedClock()};
  // The session's queue serves as both the main queue and the statistics queue.
  std::shared_ptr<SystemStatsService> service =
      SystemStatsService::make("Desk", queue, queue, [this](const std::string& name) {
        return std::make_shared<SystemSampler>(name, machine.dependencies());
      });

  static std::vector<TestPeer::Record> statsRecords(const Link& link) {
    std::vector<TestPeer::Record> found;
    for (const auto& record : link.peer->state().records) {
      if (record.type == static_cast<std::uint8_t>(MsgType::systemStats)) found.push_back(record);
    }
    return found;
  }
};

TEST_F(StatsSessionTest, WatchAndStopThroughTheLink) {
  Link link = paired();
  link.session->onStatsRequest = [service = service](const auto& session, const Bytes& payload) {
    service->handle(session, payload);
  };
  link.peer->sendRecord(MsgType::statsRequest, Bytes{});
  run();
  EXPECT_EQ(service->watcherCount(), 1u);
  advance(std::chrono::milliseconds(1500));
  auto records = statsRecords(link);
  ASSERT_EQ(records.size(), 2u);
  const JsonValue first = records[0].json();
  EXPECT_EQ(first["v"], 2);
  EXPECT_EQ(first["mac"]["name"], "Desk");
  EXPECT_EQ(first["stream"], (JsonValue{{"on", false}}));
  // Compact, with sorted keys.
  EXPECT_EQ(stringOf(records[0].payload).substr(0, 8), "{\"cpu\":{");

  link.peer->sendRecord(MsgType::statsRequest, Bytes{0});
  run();
  EXPECT_EQ(service->watcherCount(), 0u);
  EXPECT_FALSE(service->sampling());
  advance(std::chrono::seconds(2));
  EXPECT_EQ(statsRecords(link).size(), 2u);
  EXPECT_FALSE(link.peer->state().closed);
}

}  // namespace
}  // namespace tessaranth::test
