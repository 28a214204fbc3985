// The session's services around the stream, in virtual time: the relayed link's starting bit
// rate, the agent-context client side, the no-input log's throttle from record to log line, and
// following an application's window to its display.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "support/fake_stream_pipeline.h"
#include "support/forwarding_transport.h"
#include "wire/byte_reader.h"
#include "wire/byte_writer.h"

namespace tessaranth::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

Bytes json(const JsonValue& value) { return jsonData(value); }

class ServicesTest : public SessionTest {
 protected:
  ServicesTest() { host.pipelineFactory = FakeStreamPipeline::factory(pipelines); }

  Link pairedWith(Session::Dependencies dependencies) {
    Link link = connect(std::move(dependencies));
    link.peer->pair(code());
    run();
    return link;
  }

  std::shared_ptr<FakeStreamPipeline::Log> pipelines = std::make_shared<FakeStreamPipeline::Log>();
};

// --- Starting bit rate ------------------------------------------------------------------------

struct BitrateCase {
  const char* name;
  bool relayed;
  MsgType first;  // the record that makes the pipeline
  std::vector<std::string> calls;
};
void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.name; }
class StartingBitrateTest : public ServicesTest,
                            public ::testing::WithParamInterface<BitrateCase> {};

TEST_P(StartingBitrateTest, ARelayedLinkStartsAtMost8Mbits) {
  relayedLinks = GetParam().relayed;
  Link link = paired();
  ASSERT_EQ(link.session->relayed, GetParam().relayed);
  link.peer->sendRecord(GetParam().first, json({{"client", "mac"}}));
  run();
  ASSERT_EQ(pipelines->wirings.size(), 1u);
  EXPECT_EQ(pipelines->wirings[0].relayed, GetParam().relayed);
  // The cap comes before the pipeline hears anything of the peer.
  EXPECT_EQ(pipelines->calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Links, StartingBitrateTest,
    ::testing::Values(
        BitrateCase{"relayedClientInfo", true, MsgType::clientInfo, {"limit 8000000", "configure"}},
        BitrateCase{"relayedSettings", true, MsgType::settings, {"limit 8000000", "settings"}},
        BitrateCase{"direct", false, MsgType::clientInfo, {"configure"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServicesTest, AStreamRestartedOnARelayedLinkIsCappedAgain) {
  relayedLinks = true;
  Link link = paired();
  link.peer->sendRecord(MsgType::phoneState, json({{"sharing", true}}));
  link.peer->sendRecord(MsgType::clientInfo, json({{"build", 3}}));
  link.peer->sendRecord(MsgType::end, {});
  link.peer->sendRecord(MsgType::clientInfo, json({{"build", 3}}));
  run();
  EXPECT_EQ(pipelines->calls, (std::vector<std::string>{"limit 8000000", "configure", "stop",
                                                        "limit 8000000", "configure"}));
}

// --- Agent context ----------------------------------------------------------------------------

// The agent-context service as sessions reach it: records each call.
class RecordingAgentContext final : public AgentContextPort {
 public:
  void client(std::shared_ptr<AgentContextClient> client, bool wants,
              InputInjector& input) override {
    calls.push_back((wants ? "watch " : "drop ") + client->clientId());
    clients.push_back(std::move(client));
    inputs.push_back(&input);
  }
  void remove(const std::string& clientId) override { calls.push_back("remove " + clientId); }

  std::vector<std::string> calls;
  std::vector<std::shared_ptr<AgentContextClient>> clients;
  std::vector<InputInjector*> inputs;
};

struct AgentCase {
  const char* name;
  JsonValue info;
  std::optional<bool> wants;  // nothing: the service is not called
};
void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.name; }
class AgentContextTest : public ServicesTest, public ::testing::WithParamInterface<AgentCase> {};

TEST_P(AgentContextTest, TheClientInformationAddsOrDropsTheWatcher) {
  RecordingAgentContext agents;
  host.agents = &agents;
  Link link = paired();
  link.peer->sendRecord(MsgType::clientInfo, json(GetParam().info));
  run();
  if (GetParam().wants) {
    const std::string word = *GetParam().wants ? "watch " : "drop ";
    EXPECT_THAT(agents.calls, ElementsAre(word + link.session->id));
    ASSERT_EQ(agents.clients.size(), 1u);
    EXPECT_EQ(agents.clients[0].get(), static_cast<AgentContextClient*>(link.session.get()));
    EXPECT_EQ(agents.inputs[0], &host.input());
  } else {
    EXPECT_THAT(agents.calls, IsEmpty());
  }
  agents.clients.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Infos, AgentContextTest,
    ::testing::Values(AgentCase{"watches", {{"agents", 2}}, true},
                      AgentCase{"zero", {{"agents", 0}}, false},
                      AgentCase{"absent", JsonValue::object(), false},
                      AgentCase{"negative", {{"agents", -1}}, false},
                      AgentCase{"notAnInteger", {{"agents", "1"}}, false},
                      AgentCase{"pairOnly", {{"agents", 1}, {"pairOnly", true}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServicesTest, TheAgentContextSendsThroughTheSessionAndForgetsItAtClose) {
  RecordingAgentContext agents;
  host.agents = &agents;
  Link link = paired();
  link.peer->sendRecord(MsgType::clientInfo, json({{"agents", 1}}));
  link.peer->sendRecord(MsgType::clientInfo, json({{"agents", 0}}));
  run();
  ASSERT_EQ(agents.clients.size(), 2u);
  const std::size_t before = link.peer->state().records.size();
  agents.clients[0]->sendAsync(MsgType::agentContext, json({{"focus", "term"}}));
  run();
  const auto records = link.peer->state().records;
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(records.back().type, byteOf(MsgType::agentContext));
  EXPECT_EQ(records.back().json(), (JsonValue{{"focus", "term"}}));

  link.session->close("test");
  run();
  const std::string id = link.session->id;
  EXPECT_THAT(agents.calls, ElementsAre("watch " + id, "drop " + id, "remove " + id));
  // After the close the session sends nothing more for the service.
  agents.clients[0]->sendAsync(MsgType::agentContext, json({{"focus", "late"}}));
  run();
  EXPECT_EQ(link.peer->state().records.size(), before + 1);
  agents.clients.clear();
}

TEST_F(ServicesTest, WithoutAnAgentContextServiceTheWatchIsNotKept) {
  Link link = paired();
  link.peer->sendRecord(MsgType::clientInfo, json({{"agents", 1}, {"client", "mac"}}));
  run();
  EXPECT_FALSE(link.peer->state().closed);
  EXPECT_EQ(link.peer->state().records.back().type, byteOf(MsgType::status));
}

// --- No-input log -----------------------------------------------------------------------------

// The scroll dry run: records what reaches it.
class RecordingDryRun final : public ScrollDryRunPort {
 public:
  void receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) override {
    calls.push_back(std::to_string(dx) + " " + std::to_string(dy) + " " + std::to_string(phase) +
                    " " + std::to_string(momentum));
  }
  std::vector<std::string> calls;
};

// The lines of `err` that the no-input log wrote, without what precedes its prefix.
std::vector<std::string> noInputLines(const std::string& err) {
  static const std::string prefix = "input (not applied: TESSARANTH_NO_INPUT): ";
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = err.find(prefix, at)) != std::string::npos) {
    const std::size_t end = err.find('\n', at);
    lines.push_back(err.substr(at + prefix.size(), end - at - prefix.size()));
    at = end;
  }
  return lines;
}

TEST_F(ServicesTest, NoInputModeLogsAtMostFourMoveLinesASecondEachCountingItsMoves) {
  Session::Dependencies dependencies = host.dependencies();
  dependencies.inputDisabled = true;
  Link link = pairedWith(dependencies);
  const auto move = [&](float x) {
    link.peer->sendRecord(MsgType::mouseAbs, ByteWriter().f32(x).f32(0.5f).data());
    run();
  };
  ::testing::internal::CaptureStderr();
  move(0.1f);  // logged at once, counting itself
  advance(std::chrono::milliseconds(100));
  move(0.2f);
  advance(std::chrono::milliseconds(150));
  move(0.3f);  // exactly 0.25 s after the last line: still only counted
  advance(std::chrono::milliseconds(1));
  link.peer->sendRecord(MsgType::mouseRel, ByteWriter().f32(-1).f32(2).data());
  run();  // the first after the quarter second: covers the two before it and itself
  move(0.4f);
  link.peer->sendRecord(MsgType::key, ByteWriter().u16(0x24).u8(1).u32(0).data());
  run();  // other types are never held back
  advance(std::chrono::milliseconds(300));
  move(0.5f);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(noInputLines(err),
              ElementsAre("move 0.1000 0.5000 (1 moves)", "move by -1.0000 2.0000 (3 moves)",
                          "key 0x24 down flags 0x00000000", "move 0.5000 0.5000 (2 moves)"));
  // Nothing reached the desktop, and the link stays.
  EXPECT_THAT(host.sink().events(), IsEmpty());
  EXPECT_FALSE(link.peer->state().closed);
}

TEST_F(ServicesTest, NoInputModeHandsScrollsToTheDryRunAndLogsARetargetInsteadOfWarping) {
  RecordingDryRun dryRun;
  host.dryRun = &dryRun;
  Session::Dependencies dependencies = host.dependencies();
  dependencies.inputDisabled = true;
  Link link = pairedWith(dependencies);
  link.peer->sendRecord(MsgType::clientInfo, json({{"client", "mac"}}));
  run();
  ::testing::internal::CaptureStderr();
  link.peer->sendRecord(MsgType::scroll, ByteWriter().f32(1.5f).f32(-2).u8(1).u8(0).data());
  link.peer->sendRecord(MsgType::displaySelect, json({{"id", 2}}));
  run();
  pipelines->wirings.back().onTarget(2, true);
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(dryRun.calls, ElementsAre("1.500000 -2.000000 1 0"));
  EXPECT_THAT(noInputLines(err),
              ElementsAre("scroll 1.5 -2.0 phase 1 momentum 0", "pointer onto display 2"));
  // The target display is still set; no pointer moved.
  EXPECT_EQ(host.injector()->targetDisplay(), 2u);
  EXPECT_THAT(host.sink().events(), IsEmpty());
}

TEST_F(ServicesTest, WithInputOnTheSameRecordsAreAppliedAndNotLogged) {
  Session::Dependencies dependencies = host.dependencies();
  dependencies.inputDisabled = false;
  host.sink().setMonitors({Monitor{1, "A", 0, 0, 1000, 800, true}});
  Link link = pairedWith(dependencies);
  ::testing::internal::CaptureStderr();
  link.peer->sendRecord(MsgType::mouseAbs, ByteWriter().f32(0.5f).f32(0.5f).data());
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(noInputLines(err), IsEmpty());
  EXPECT_THAT(host.sink().events(), Not(IsEmpty()));
}

// --- Following an application -----------------------------------------------------------------

// A window locator on its own manual queue (sharing the test's clock): fixed displays and a
// process's front window that may turn up only at some time.
class FakeWindowLocator final : public AppWindowLocator {
 public:
  explicit FakeWindowLocator(std::shared_ptr<ManualClock> clock)
      : queue_(std::make_shared<ManualQueue>(std::move(clock), "tessaranth.test.windows")) {}
  Executor& queue() override { return *queue_; }
  std::vector<DisplayId> pickableDisplays() override {
    ++listings;
    return displays;
  }
  std::optional<Frame> frontWindow(std::int32_t pid) override {
    lookups.push_back(queue_->clock().now());
    if (pid != windowPid || !windowFrom || queue_->clock().now() < *windowFrom) {
      return std::nullopt;
    }
    return frame;
  }
  std::optional<DisplayId> displayFor(const Frame& at,
                                      const std::vector<DisplayId>& among) override {
    amongSeen = among;
    // Displays are 1000 points wide, side by side: 1 at x 0, 2 at x 1000, ...
    const auto display = static_cast<DisplayId>((at.x + at.width / 2) / 1000) + 1;
    if (std::find(among.begin(), among.end(), display) == among.end()) return std::nullopt;
    return display;
  }

  std::shared_ptr<ManualQueue> queue_;
  std::vector<DisplayId> displays = {1, 2};
  std::int32_t windowPid = 42;
  std::optional<MonoTime> windowFrom;
  Frame frame{1500, 100, 400, 300};
  int listings = 0;
  std::vector<MonoTime> lookups;
  std::vector<DisplayId> amongSeen;
};

class FollowAppTest : public ServicesTest {
 protected:
  FollowAppTest() { host.windowLocator = &locator; }

  // Moves the clock both queues share forward, running both at every deadline on the way.
  void advanceBoth(Duration d) {
    const MonoTime end = queue->clock().now() + d;
    const auto runBoth = [&] {
      while (queue->runUntilIdle() + locator.queue_->runUntilIdle() > 0) {
      }
    };
    runBoth();
    while (queue->manualClock().fireNext(end)) runBoth();
    queue->manualClock().advanceTo(end);
    runBoth();
  }
  Link streaming() {
    Link link = paired();
    link.peer->sendRecord(MsgType::clientInfo, json({{"client", "mac"}}));
    run();
    pipelines->calls.clear();
    return link;
  }
  std::vector<std::string> follows() const {
    std::vector<std::string> result;
    for (const auto& call : pipelines->calls) {
      if (call.rfind("follow", 0) == 0) result.push_back(call);
    }
    return result;
  }

  FakeWindowLocator locator{queue->sharedClock()};
};

TEST_F(FollowAppTest, FollowsTheWindowOnceItTurnsUpAndAimsThePointerAtIt) {
  Link link = streaming();
  const MonoTime start = queue->clock().now();
  locator.windowFrom = start + std::chrono::milliseconds(700);
  link.session->follow(42, std::chrono::milliseconds(500), std::chrono::seconds(1));
  advanceBoth(std::chrono::milliseconds(450));
  EXPECT_THAT(locator.lookups, IsEmpty());  // not before `after`
  advanceBoth(std::chrono::seconds(2));
  EXPECT_THAT(follows(), ElementsAre("follow 2"));
  EXPECT_EQ(locator.amongSeen, (std::vector<DisplayId>{1, 2}));
  // 0.5 s, then every 0.15 s until the window is there at 0.8 s.
  ASSERT_EQ(locator.lookups.size(), 3u);
  EXPECT_EQ(locator.lookups[0] - start, std::chrono::milliseconds(500));
  EXPECT_EQ(locator.lookups[2] - start, std::chrono::milliseconds(800));

  // The pointer goes to the window's centre when the stream gets to display 2.
  host.sink().setMonitors(
      {Monitor{1, "A", 0, 0, 1000, 800, true}, Monitor{2, "B", 1000, 0, 1000, 800, false}});
  pipelines->wirings.back().onTarget(2, true);
  run();
  const auto events = host.sink().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Motion(1700, 250));
}

TEST_F(FollowAppTest, GivesUpSilentlyAtTheDeadline) {
  Link link = streaming();
  const MonoTime start = queue->clock().now();
  link.session->follow(42, std::chrono::milliseconds(200), std::chrono::milliseconds(400));
  advanceBoth(std::chrono::seconds(3));
  EXPECT_THAT(follows(), IsEmpty());
  ASSERT_FALSE(locator.lookups.empty());
  // Looks at 0.2, 0.35, 0.5 and 0.65 s: the deadline (0.6 s) had not passed at the third.
  ASSERT_EQ(locator.lookups.size(), 4u);
  EXPECT_EQ(locator.lookups.back() - start, std::chrono::milliseconds(650));
}

struct NoFollowCase {
  const char* name;
  std::vector<DisplayId> displays;
  bool stream;
  bool close;
  int lookups;
};
void PrintTo(const NoFollowCase& c, std::ostream* os) { *os << c.name; }
class FollowAppNotTest : public FollowAppTest,
                         public ::testing::WithParamInterface<NoFollowCase> {};

TEST_P(FollowAppNotTest, MovesNothing) {
  locator.displays = GetParam().displays;
  locator.windowFrom = queue->clock().now();
  Link link = GetParam().stream ? streaming() : paired();
  if (GetParam().close) {
    link.session->close("test");
    run();
  }
  link.session->follow(42, Duration::zero(), std::chrono::seconds(1));
  advanceBoth(std::chrono::seconds(2));
  EXPECT_THAT(follows(), IsEmpty());
  EXPECT_EQ(static_cast<int>(locator.lookups.size()), GetParam().lookups);
}

INSTANTIATE_TEST_SUITE_P(Cases, FollowAppNotTest,
                         ::testing::Values(NoFollowCase{"oneDisplay", {1}, true, false, 0},
                                           NoFollowCase{"noDisplay", {}, true, false, 0},
                                           NoFollowCase{"noStream", {1, 2}, false, false, 1},
                                           NoFollowCase{"closedSession", {1, 2}, true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FollowAppTest, AWindowOnNoListedDisplayIsLookedForAgain) {
  Link link = streaming();
  locator.windowFrom = queue->clock().now();
  locator.frame = {5200, 0, 100, 100};  // display 6, not among the listed ones
  link.session->follow(42, Duration::zero(), std::chrono::milliseconds(300));
  advanceBoth(std::chrono::seconds(1));
  EXPECT_THAT(follows(), IsEmpty());
  EXPECT_EQ(locator.lookups.size(), 3u);  // 0, 0.15, 0.3 s
}

TEST_F(ServicesTest, WithoutAWindowLocatorFollowingAnAppDoesNothing) {
  Link link = paired();
  link.peer->sendRecord(MsgType::clientInfo, json({{"client", "mac"}}));
  run();
  pipelines->calls.clear();
  link.session->follow(42, Duration::zero(), std::chrono::seconds(1));
  advance(std::chrono::seconds(2));
  EXPECT_THAT(pipelines->calls, IsEmpty());
}

// --- Storage reuse ------------------------------------------------------------------------------

// A transport with storage to reuse, as the TCP framing has: it hands out spare buffers that are
// longer than any record and full of stale bytes, and counts the frames given back.
class PoolingTransport final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  bool isRelayed() const override { return false; }
  void recycle(Bytes frame) override {
    ++recycled;
    recycledBytes += frame.size();
  }
  Bytes spareBuffer() override {
    ++spares;
    return Bytes(70'000, 0xEE);
  }

  int recycled = 0;
  std::size_t recycledBytes = 0;
  int spares = 0;
};

TEST_F(ServicesTest, LargeRecordsAreSealedIntoSpareStorageAndFramesGivenBackOnceOpened) {
  std::shared_ptr<PoolingTransport> pool;
  wrapHostEnd = [&](std::shared_ptr<FrameTransport> inner) {
    pool = std::make_shared<PoolingTransport>(std::move(inner));
    return pool;
  };
  Link link = paired();
  ASSERT_TRUE(pool);
  const int sparesBefore = pool->spares;
  const int recycledBefore = pool->recycled;
  // Records of several sizes each way, the larger first, so that stale bytes of a longer use
  // would show in a shorter record.
  const std::vector<std::size_t> sizes = {60'000, 8, 0, 20'000, 1};
  for (std::size_t size : sizes) {
    link.peer->sendRecord(MsgType::ping, ByteWriter().u64(size).bytes(Bytes(size, 0x11)).data());
  }
  run();
  const auto records = link.peer->state().records;
  ASSERT_GE(records.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto& pong = records[records.size() - sizes.size() + i];
    EXPECT_EQ(pong.type, byteOf(MsgType::pong));
    ASSERT_EQ(pong.payload.size(), 16u);
    EXPECT_EQ(ByteReader(pong.payload).uint(8), sizes[i]);
  }
  // The pongs are small: each took fresh storage, leaving the spares whole for large frames.
  EXPECT_EQ(pool->spares, sparesBefore);
  EXPECT_EQ(pool->recycled - recycledBefore, static_cast<int>(sizes.size()));
  EXPECT_FALSE(link.peer->state().closed);

  // A large payload from the host's side comes out whole through a shorter spare buffer; the
  // small one after it takes none.
  const int sparesBeforeLarge = pool->spares;
  const Bytes big(200'000, 0x7A);
  link.session->sendAsync(MsgType::agentContext, big);
  link.session->sendAsync(MsgType::agentContext, Bytes{1, 2, 3});
  run();
  const auto after = link.peer->state().records;
  ASSERT_GE(after.size(), 2u);
  EXPECT_TRUE(after[after.size() - 2].payload == big);
  EXPECT_EQ(after.back().payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(pool->spares - sparesBeforeLarge, 1);
}

}  // namespace
}  // namespace tessaranth::test
