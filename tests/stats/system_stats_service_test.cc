// The statistics service in virtual time: the main queue and the statistics queue are manual
// queues on one clock, the watchers fake sessions and the sampler reads a fake machine.

#include "stats/system_stats_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/line_pace.h"
#include "support/fake_sampler_sections.h"
#include "support/logged_lines.h"
#include "support/manual_queue.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using std::chrono::milliseconds;

[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

// A session as the service sees it: every message it is given, with the time it was given.
class FakeWatcher final : public AgentContextClient {
 public:
  struct Message {
    MsgType type;
    JsonValue json;
    MonoTime at;
  };
  FakeWatcher(std::string id, Clock& clock) : id_(std::move(id)), clock_(clock) {}
  std::string clientId() const override { return id_; }
  void sendAsync(MsgType type, Bytes payload) override {
    messages.push_back({type, jsonObject(payload), clock_.now()});
  }
  std::vector<Message> messages;

 private:
  std::string id_;
  Clock& clock_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

class SystemStatsServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(clock, "main");
  std::shared_ptr<ManualQueue> stats = std::make_shared<ManualQueue>(clock, "tessaranth.stats");
  FakeMachine machine{clock};
  int samplersMade = 0;
  std::shared_ptr<SystemStatsService> service =
      SystemStatsService::make("Desk", main, stats, [this](const std::string& name) {
        ++samplersMade;
        return std::make_shared<SystemSampler>(name, machine.dependencies());
      });
  const MonoTime start = clock->now();

  std::shared_ptr<FakeWatcher> watcher(const std::string& id) {
    return std::make_shared<FakeWatcher>(id, *clock);
  }
  static SystemStatsService::Peer peer(const std::shared_ptr<FakeWatcher>& watcher,
                                       bool relayed = false) {
    return {watcher->clientId(), "10.0.0." + watcher->clientId(), relayed, watcher};
  }
  void request(const SystemStatsService::Peer& peer, Bytes payload) {
    service->request(peer, payload);
    main->runUntilIdle();
  }
  // The statistics queue takes its samples, then the main queue delivers them.
  void sample() {
    stats->runUntilIdle();
    main->runUntilIdle();
  }
  // Virtual time to `offset` after the start, with the main queue's ticks on the way.
  void until(Duration offset) { main->advance(start + offset - clock->now()); }
  double secondsOf(MonoTime at) const { return toSeconds(at - start); }
};

TEST_F(SystemStatsServiceTest, AWatchRequestTwiceIsOneWatcher) {
  auto a = watcher("2");
  ::testing::internal::CaptureStderr();
  request(peer(a), {});
  request(peer(a), {7});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "[host] stats: 10.0.0.2 watching\n"), 1u) << log;
  EXPECT_EQ(service->watcherCount(), 1u);
  EXPECT_EQ(samplersMade, 1);
  EXPECT_EQ(stats->pending(), 1u) << "one warm-up sample";
}

TEST_F(SystemStatsServiceTest, FirstMessageAfterHalfASecondAndTheSampleThenEverySecond) {
  machine.cost = milliseconds(25);  // each reader
  auto a = watcher("2");
  request(peer(a), {1});
  sample();  // the warm-up
  EXPECT_TRUE(a->messages.empty());
  for (int second = 0; second < 3; ++second) {
    until(milliseconds(500 + 1000 * second));
    sample();
  }
  ASSERT_EQ(a->messages.size(), 3u);
  // Each tick's time plus its sample's: the first reuses the warm-up's sensor reading (seven
  // readers), the second also the first's process pass (six), the third reads all eight.
  const std::vector<double> expected = {0.675, 1.65, 2.7};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(secondsOf(a->messages[i].at), expected[i], 1e-9) << i;
    EXPECT_EQ(a->messages[i].type, MsgType::systemStats);
    EXPECT_EQ(a->messages[i].json["v"], 2);
    EXPECT_EQ(a->messages[i].json["stream"], (JsonValue{{"on", false}}));
  }
  // The warm-up set the reference points: the first delivered sample covers an interval.
  EXPECT_TRUE(a->messages[0].json["top"].contains("cpu"));
  EXPECT_EQ(machine.passIntervals.front(), 0.0);
}

TEST_F(SystemStatsServiceTest, ABusyTickIsSkipped) {
  auto a = watcher("2");
  request(peer(a), {});
  until(milliseconds(2500));  // ticks at 0.5, 1.5 and 2.5; the statistics queue never ran
  EXPECT_EQ(stats->pending(), 2u) << "the warm-up and one sample, no backlog";
  sample();
  EXPECT_EQ(a->messages.size(), 1u);
  until(milliseconds(3500));
  sample();
  EXPECT_EQ(a->messages.size(), 2u);
}

TEST_F(SystemStatsServiceTest, AReleasedSessionIsDroppedAndSamplingStops) {
  auto a = watcher("2");
  auto b = watcher("3");
  request(peer(a), {});
  request(peer(b), {});
  until(milliseconds(500));
  sample();
  EXPECT_EQ(b->messages.size(), 1u);
  b.reset();
  until(milliseconds(1500));
  sample();
  EXPECT_EQ(service->watcherCount(), 1u);
  EXPECT_EQ(a->messages.size(), 2u);

  ::testing::internal::CaptureStderr();
  a.reset();
  until(milliseconds(2500));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[host] stats: sampling stopped\n");
  EXPECT_FALSE(service->sampling());
  EXPECT_EQ(service->watcherCount(), 0u);
  EXPECT_EQ(stats->pending(), 0u);
  EXPECT_EQ(clock->pendingWakeups(), 0u) << "no timer left";
}

TEST_F(SystemStatsServiceTest, StopLogsAndASampleOfAnEarlierStartIsDropped) {
  auto a = watcher("2");
  request(peer(a), {});
  until(milliseconds(500));  // a sample is handed out
  ::testing::internal::CaptureStderr();
  request(peer(a), {0, 1});  // a stop, whatever follows the 0
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[host] stats: 10.0.0.2 stopped watching\n[host] stats: sampling stopped\n");
  EXPECT_FALSE(service->sampling());

  request(peer(a), {});  // starts over with the sampler whose passes are still out
  EXPECT_EQ(samplersMade, 1);
  EXPECT_EQ(stats->pending(), 2u) << "no second warm-up";
  sample();  // the first start's sample comes back and is thrown away
  EXPECT_TRUE(a->messages.empty());
  until(milliseconds(1000));
  sample();
  ASSERT_EQ(a->messages.size(), 1u);
  EXPECT_NEAR(secondsOf(a->messages[0].at), 1.0, 1e-9);
}

// A peer that says on and off as fast as it can, while the statistics queue is slow: watching is
// one state, so there is never more than one sampler (each holds open files) nor more than a
// warm-up and a sample out.
TEST_F(SystemStatsServiceTest, AFloodOfWatchAndStopKeepsOneSamplerAndTwoPassesAtMost) {
  std::vector<std::weak_ptr<SystemSampler>> made;
  service = SystemStatsService::make("Desk", main, stats, [&](const std::string& name) {
    auto sampler = std::make_shared<SystemSampler>(name, machine.dependencies());
    made.push_back(sampler);
    return sampler;
  });
  const auto alive = [&] {
    return std::count_if(made.begin(), made.end(), [](const auto& w) { return !w.expired(); });
  };
  auto a = watcher("2");
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 1000; ++round) {
    request(peer(a), {1});
    request(peer(a), {1});  // again while watching: nothing
    if (round % 100 == 50) until(milliseconds(500 + 1000 * (round / 100)));  // a tick now and then
    request(peer(a), {0});
    request(peer(a), {0});  // again while not watching: nothing
    ASSERT_LE(alive(), 1) << round;
    ASSERT_LE(stats->pending(), 2u) << round;
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(made.size(), 1u);
  sample();
  EXPECT_EQ(alive(), 0) << "nobody watches and no pass is out";
  EXPECT_EQ(service->passesOut(), 0);

  // Watching again starts afresh and works as before.
  request(peer(a), {1});
  EXPECT_EQ(made.size(), 2u);
  until(milliseconds(20'000));
  sample();
  until(milliseconds(21'000));
  sample();
  EXPECT_EQ(a->messages.size(), 2u);
  EXPECT_LE(alive(), 1);
}

// How many lines of a kind the log stands for: each line says itself and its " (N more)".
std::size_t saidFor(const std::string& log, const std::string& kind) {
  std::size_t said = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(kind);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + kind.size());
    if (rest.empty()) {
      ++said;
    } else if (rest.starts_with(" (") && rest.ends_with(" more)")) {
      said += 1 + std::stoul(rest.substr(2));
    }
  }
  return said;
}

// Two peers saying on and off as fast as they can: each kind of line is paced, no line is lost
// from the count, and the log keeps the order in which things happened, so it ends on the last.
TEST_F(SystemStatsServiceTest, AWatchFloodFromTwoPeersWritesAFewLinesOfEachKind) {
  auto a = watcher("2");
  auto b = watcher("3");
  constexpr int kRounds = 1000;
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < kRounds; ++round) {
    request(peer(a), {1});
    request(peer(b), {1});
    request(peer(a), {0});
    request(peer(b), {0});  // the last watcher: sampling stops too
  }
  const std::string flood = ::testing::internal::GetCapturedStderr();
  const std::size_t burst = LinePace::kBurst;
  // A line that passes takes out what the other two kinds held before it: a few of each kind.
  EXPECT_LE(count(flood, "\n"), 3 * 3 * burst) << flood;
  EXPECT_GE(count(flood, "\n"), 3 * burst) << flood;
  EXPECT_FALSE(service->sampling());

  ::testing::internal::CaptureStderr();
  until(LinePace::kQuiet);
  const std::string last = ::testing::internal::GetCapturedStderr();
  EXPECT_LE(count(last, "\n"), 3u) << last;
  EXPECT_TRUE(last.ends_with("more)\n") && count(last, "stats: sampling stopped (") == 1) << last;
  const std::string log = flood + last;
  EXPECT_TRUE(log.substr(log.rfind("[host]")).starts_with("[host] stats: sampling stopped")) << log;
  EXPECT_EQ(saidFor(log, "10.0.0.2 watching") + saidFor(log, "10.0.0.3 watching"), 2u * kRounds)
      << log;
  EXPECT_EQ(saidFor(log, "10.0.0.2 stopped watching") + saidFor(log, "10.0.0.3 stopped watching"),
            2u * kRounds)
      << log;
  EXPECT_EQ(saidFor(log, "stats: sampling stopped"), std::size_t{kRounds}) << log;
  EXPECT_EQ(clock->pendingWakeups(), 0u) << "nothing more held: no timer left";
}

// One peer saying on and off a thousand times, then on: the lines held of each kind are written
// in the order they came, so the log ends on the peer watching, as it does.
TEST_F(SystemStatsServiceTest, TheLogOfAWatchFloodEndsOnTheLatestState) {
  auto a = watcher("2");
  const std::vector<std::string> flood = loggedLines([&] {
    for (int round = 0; round < 1000; ++round) {
      request(peer(a), {1});
      request(peer(a), {0});
    }
    request(peer(a), {1});
  });
  EXPECT_EQ(flood.size(), 3u * LinePace::kBurst);
  EXPECT_TRUE(service->sampling());
  const std::vector<std::string> last = loggedLines([&] { until(LinePace::kQuiet); }, "stats: ");
  EXPECT_EQ(last, (std::vector<std::string>{"stats: 10.0.0.2 stopped watching (994 more)",
                                            "stats: sampling stopped (994 more)",
                                            "stats: 10.0.0.2 watching (995 more)"}));
  EXPECT_TRUE(service->sampling());
}

// A host that quits inside the window still writes what it held, with the counts.
TEST_F(SystemStatsServiceTest, AServiceThatGoesInsideTheWindowWritesWhatItHeld) {
  auto a = watcher("2");
  loggedLines([&] {
    for (int round = 0; round < 10; ++round) {
      request(peer(a), {1});
      request(peer(a), {0});
    }
  });
  const std::vector<std::string> last = loggedLines([&] { service.reset(); }, "stats: ");
  EXPECT_EQ(last, (std::vector<std::string>{"stats: 10.0.0.2 watching (4 more)",
                                            "stats: 10.0.0.2 stopped watching (4 more)",
                                            "stats: sampling stopped (4 more)"}));
}

TEST_F(SystemStatsServiceTest, AStopFromANonWatcherChangesNothing) {
  auto a = watcher("2");
  auto b = watcher("3");
  request(peer(a), {});
  ::testing::internal::CaptureStderr();
  request(peer(b), {0});
  service->stop(peer(b));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(service->watcherCount(), 1u);
  EXPECT_TRUE(service->sampling());
}

TEST_F(SystemStatsServiceTest, EachWatcherGetsTheSameFiguresWithItsOwnStream) {
  service->setStreamInfo([](const SystemStatsService::Peer& peer) {
    JsonValue stream = {{"on", peer.id == "2"}, {"path", peer.relayed ? "relay" : "direct"}};
    return stream;
  });
  auto a = watcher("2");
  auto b = watcher("3");
  request(peer(a), {});
  request(peer(b, true), {});
  until(milliseconds(500));
  sample();
  ASSERT_EQ(a->messages.size(), 1u);
  ASSERT_EQ(b->messages.size(), 1u);
  JsonValue first = a->messages[0].json;
  JsonValue second = b->messages[0].json;
  EXPECT_EQ(first["stream"], (JsonValue{{"on", true}, {"path", "direct"}}));
  EXPECT_EQ(second["stream"], (JsonValue{{"on", false}, {"path", "relay"}}));
  first.erase("stream");
  second.erase("stream");
  EXPECT_EQ(first, second);
}

TEST_F(SystemStatsServiceTest, GoingAwayWithASampleInFlight) {
  auto a = watcher("2");
  request(peer(a), {});
  until(milliseconds(500));
  service.reset();
  sample();  // the sample finds no service to deliver to
  EXPECT_TRUE(a->messages.empty());
  EXPECT_EQ(clock->pendingWakeups(), 0u);
}

}  // namespace
}  // namespace tessaranth::test
