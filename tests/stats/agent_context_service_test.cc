// The agent-context service on manual queues in virtual time: who is sent what and when, the
// timer and the activation observer over the watchers' coming and going, the display the frame
// is measured against, and the one log line per change.

#include "stats/agent_context_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/input_injector.h"
#include "support/fake_workspace.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"
#include "wire/json.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs during static initialisation, so the variable is set before any test body starts. The
// constant exists just to trigger the call, hence the attribute.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

// A session as the service sees it: every payload it was handed.
class FakeClient final : public AgentContextClient {
 public:
  // Keeps its payloads in order of arrival, so tests can count messages and compare their bytes.
  explicit FakeClient(std::string id) : id_(std::move(id)) {}
  std::string clientId() const override { return id_; }
  void sendAsync(MsgType type, Bytes payload) override {
    EXPECT_EQ(type, MsgType::agentContext);
    payloads.push_back(std::move(payload));
  }
  // Gives a null JSON value before the first message, so a check on a field then fails as a
  // comparison instead of reading past an empty vector.
  JsonValue last() const { return payloads.empty() ? JsonValue() : jsonObject(payloads.back()); }

  std::vector<Bytes> payloads;

 private:
  std::string id_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A terminal app (pid 100) running Claude Code, a browser (200), on two side-by-side monitors
// of which the right one is the main display. The terminal's window sits on the right one.
class AgentContextServiceTest : public ::testing::Test {
 protected:
  // Puts the service together from fakes. The work it queues waits until a test runs the queues,
  // so tests decide how the two interleave.
  AgentContextServiceTest() {
    front(100, "Ghostty", "com.mitchellh.ghostty");
    AgentContextService::Dependencies d;
    d.main = main;
    d.queue = agents;
    d.workspace = workspace;
    d.monitors = [] {
      return std::vector<Monitor>{{1, "left", 0, 0, 1920, 1080, false},
                                  {2, "right", 1920, 0, 1920, 1080, true}};
    };
    // Counts how often the service asks for a new detection, which shows from outside when it has
    // thrown earlier scan results away.
    d.makeDetection = [this] {
      ++detectionsMade;
      return std::make_unique<AgentDetection>(detection());
    };
    service = AgentContextService::make(std::move(d));
  }

  // Describes one process with readable arguments, pid 101, whose working directory ends in the
  // "vembarlow" that messages carry as "dir". Counting inside the process callback tells a real
  // scan from a remembered one.
  AgentDetection::Dependencies detection() {
    AgentDetection::Dependencies d;
    d.detector = AgentDetector(AgentDetector::ProcessProbe{
        [](std::int32_t pid) -> std::optional<ProcessTable::Arguments> {
          if (pid != 101) return std::nullopt;
          return ProcessTable::Arguments{"/home/me/.local/bin/claude", {"claude"}};
        },
        [](std::int32_t) -> std::optional<double> { return 0.0; },
        [](std::int32_t) -> std::optional<std::string> { return "/home/me/vembarlow"; }});
    d.processes = [this] {
      ++scans;
      return ProcessTable({ProcessEntry{100, 1, 100, 0, std::nullopt, "ghostty"},
                           ProcessEntry{101, 100, 101, 101, 5, "claude"},
                           ProcessEntry{200, 1, 200, 0, std::nullopt, "firefox"}});
    };
    d.commands = [](const std::string&, const std::optional<std::string>&) {
      return std::vector<AgentCommand>{};
    };
    // Reads the fixture's frame at the time of the call, so a test moves the window by assigning
    // to it.
    d.focus = [this](std::int32_t, bool) {
      return TerminalFocus{true, frame, std::nullopt, std::nullopt};
    };
    return d;
  }

  // Replaces the whole snapshot with one app in front. It announces nothing: the service notices
  // at its next timed check, or at once if the test also emits an activation.
  void front(std::int32_t pid, const std::string& name, const std::string& bundleId) {
    WorkspaceSnapshot snapshot;
    WorkspaceApp app;
    app.pid = pid;
    app.identity.name = name;
    app.identity.bundleId = bundleId;
    snapshot.apps = {app};
    snapshot.front = pid;
    workspace->setSnapshot(snapshot);
  }

  // Runs both queues until neither has work.
  void settle() {
    // Adding the results runs both queues on each pass, where a logical "or" would skip one of
    // them whenever the other had work. The loop repeats because work on one queue may post to the
    // other.
    while (agents->runUntilIdle() + main->runUntilIdle() > 0) {
    }
  }
  // Fires the wake-ups due within the span one by one and drains the queues after each, so work
  // runs at its own timer's time and may set a further timer inside the same span. Draining first
  // lets work already queued start its timers before time moves.
  void advance(Duration d) {
    const MonoTime target = clock->now() + d;
    settle();
    while (clock->fireNext(target)) settle();
    clock->advanceTo(target);
    settle();
  }
  bool running() {
    // Asks on the agents queue, where the service does its work, instead of reading its state from
    // outside.
    return agents->syncValue([&] { return service->running(); });
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>(clock, "main");
  std::shared_ptr<ManualQueue> agents = std::make_shared<ManualQueue>(clock, "tessaranth.agents");
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  // The right monitor starts at x 1920, so this window is at 0,0 on it and covers 960/1920 by
  // 540/1080, half each way.
  std::optional<Rect> frame = Rect{1920, 0, 960, 540};
  int detectionsMade = 0;
  int scans = 0;
  // Declared last so that the fixture lets go of it before the counters and the frame, which its
  // callbacks reach through the fixture pointer.
  std::shared_ptr<AgentContextService> service;
};

// Steps the queues by hand instead of settling, to show the order: the agents queue takes the
// registration, the main queue reads the front app, and the agents queue then sends.
TEST_F(AgentContextServiceTest, TheFirstMessageComesAfterOneHopToTheMainQueue) {
  auto a = std::make_shared<FakeClient>("a");
  service->watch(a, true, nullptr);
  agents->runUntilIdle();
  EXPECT_TRUE(a->payloads.empty()) << "the front app is read on the main queue first";
  main->runUntilIdle();
  agents->runUntilIdle();
  ASSERT_EQ(a->payloads.size(), 1u);
  EXPECT_EQ(a->last()["app"]["name"], "Ghostty");
  EXPECT_EQ(a->last()["tool"], "claude-code");
  EXPECT_EQ(a->last()["dir"], "vembarlow");
  EXPECT_EQ(a->last()["terminal"]["frame"], (JsonValue{{"h", 0.5}, {"w", 0.5}, {"x", 0}, {"y", 0}}))
      << "measured on the main display without an injector";

  // Unchanged bytes are not sent again; a registration again sends them anyway.
  advance(seconds(3));
  EXPECT_EQ(a->payloads.size(), 1u);
  // Registering again makes a client due for a message even though the bytes are the same as
  // before.
  service->watch(a, true, nullptr);
  settle();
  ASSERT_EQ(a->payloads.size(), 2u);
  EXPECT_EQ(a->payloads[1], a->payloads[0]);
}

// What was last sent is remembered per client: the second watcher gets its first message, and the
// first gets no repeat.
TEST_F(AgentContextServiceTest, EachWatcherHasItsOwnLastMessage) {
  auto a = std::make_shared<FakeClient>("a");
  auto b = std::make_shared<FakeClient>("b");
  service->watch(a, true, nullptr);
  settle();
  service->watch(b, true, nullptr);
  settle();
  EXPECT_EQ(a->payloads.size(), 1u);
  EXPECT_EQ(b->payloads.size(), 1u);

  front(200, "Firefox", "firefox");
  // One second is enough for the timed check to come round; no activation is emitted here.
  advance(seconds(1));
  ASSERT_EQ(a->payloads.size(), 2u);
  ASSERT_EQ(b->payloads.size(), 2u);
  EXPECT_EQ(b->last()["app"]["name"], "Firefox");
  EXPECT_EQ(b->last()["terminal"], nullptr);

  // One leaving keeps the watch going for the other.
  service->remove("b");
  settle();
  EXPECT_TRUE(running());
  front(100, "Ghostty", "com.mitchellh.ghostty");
  advance(seconds(1));
  EXPECT_EQ(a->payloads.size(), 3u);
  EXPECT_EQ(b->payloads.size(), 2u);
}

// Stopping takes away the observer, the timer and the remembered scan together.
TEST_F(AgentContextServiceTest, TheLastWatcherLeavingStopsEverything) {
  auto a = std::make_shared<FakeClient>("a");
  service->watch(a, true, nullptr);
  settle();
  EXPECT_TRUE(running());
  EXPECT_EQ(workspace->observerCount(), 1u);
  EXPECT_EQ(scans, 1);

  service->watch(a, false, nullptr);
  settle();
  EXPECT_FALSE(running());
  EXPECT_EQ(workspace->observerCount(), 0u);
  EXPECT_EQ(clock->pendingWakeups(), 0u) << "no timer left";
  EXPECT_EQ(detectionsMade, 2) << "the scan is forgotten";

  // A new watcher within the scan's life still scans afresh.
  service->watch(a, true, nullptr);
  settle();
  // No virtual time has passed since the stop, so a surviving scan would have been reused and the
  // count would still be 1.
  EXPECT_EQ(scans, 2);
  EXPECT_EQ(a->payloads.size(), 2u);
}

// Registration and removal are both handled before the main queue gets its turn. The observer's
// setup then arrives for a watch that has already ended and must leave nothing behind.
TEST_F(AgentContextServiceTest, AWatchEndedBeforeTheObserverArrivesLeavesNone) {
  auto a = std::make_shared<FakeClient>("a");
  service->watch(a, true, nullptr);
  service->remove("a");
  agents->runUntilIdle();  // both changes, before the main queue registers the observer
  settle();
  EXPECT_FALSE(running());
  EXPECT_EQ(workspace->observerCount(), 0u);
  EXPECT_TRUE(a->payloads.empty());
}

// Switching off a client that was not watching and removing an unknown id both change nothing.
TEST_F(AgentContextServiceTest, NoWatcherNoWorkAndNoLine) {
  auto a = std::make_shared<FakeClient>("a");
  ::testing::internal::CaptureStderr();
  service->watch(a, false, nullptr);
  service->remove("b");
  settle();
  // Long enough for a timer started by mistake to show itself as a scan or a log line.
  advance(seconds(3));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "agents: "), 0u) << log;
  EXPECT_EQ(scans, 0);
  EXPECT_FALSE(running());
}

// The service does not keep its clients alive: once the test drops its pointer, the next check
// finds the client gone and forgets it.
TEST_F(AgentContextServiceTest, AGoneClientIsDroppedWithoutStoppingTheWatch) {
  auto a = std::make_shared<FakeClient>("a");
  service->watch(a, true, nullptr);
  settle();
  a.reset();
  advance(seconds(1));
  EXPECT_EQ(agents->syncValue([&] { return service->watcherCount(); }), 0u);
  EXPECT_TRUE(running()) << "only a call that removes a watcher stops the service";
}

TEST_F(AgentContextServiceTest, AnActivationChecksAtOnce) {
  auto a = std::make_shared<FakeClient>("a");
  service->watch(a, true, nullptr);
  settle();
  front(200, "Firefox", "firefox");
  workspace->emit({WorkspaceEvent::Kind::activated, 200});
  // Settles without moving the clock, so the second message can come only from the activation and
  // not from the timer.
  settle();
  ASSERT_EQ(a->payloads.size(), 2u);
  EXPECT_EQ(a->last()["app"]["name"], "Firefox");
  // Other workspace events are not activations.
  front(100, "Ghostty", "com.mitchellh.ghostty");
  // The front app really has changed, but a launch does not trigger a check, so this stays
  // unnoticed while time stands still.
  workspace->emit({WorkspaceEvent::Kind::launched, 100});
  settle();
  EXPECT_EQ(a->payloads.size(), 2u);
}

// Messages carry rounded shares of the display, while the log has whole pixels. Moving from 2020
// to 2019 changes x from 100/1920 to 99/1920, and both round to 0.052, so the bytes match and
// nothing is sent.
TEST_F(AgentContextServiceTest, ASmallMoveLogsALineButSendsNothing) {
  auto a = std::make_shared<FakeClient>("a");
  frame = Rect{2020, 0, 960, 540};
  ::testing::internal::CaptureStderr();
  service->watch(a, true, nullptr);
  settle();
  advance(seconds(2));
  frame = Rect{2019, 0, 960, 540};  // x stays 0.052 of the display
  advance(seconds(1));
  // A further check at the same position; the counts below show that it adds no line of its own.
  advance(seconds(1));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a->payloads.size(), 1u);
  EXPECT_EQ(count(log, "[host] agents: Ghostty: Claude Code (pid 101, "), 2u) << log;
  EXPECT_EQ(count(log, "terminal in focus at 2020,0 960\u00d7540"), 1u) << log;
  EXPECT_EQ(count(log, "terminal in focus at 2019,0 960\u00d7540"), 1u) << log;
}

TEST_F(AgentContextServiceTest, TheFrameIsMeasuredOnTheInjectorsTargetDisplay) {
  auto sink = std::make_unique<RecordingEventSink>();
  auto input = InputInjector::make(main, std::move(sink));
  // Display 1 is the left monitor, while the window sits on the right one, so the message keeps
  // the focus but has no frame.
  input->setTargetDisplay(1);
  auto a = std::make_shared<FakeClient>("a");
  service->client(a, true, *input);
  settle();
  EXPECT_EQ(a->last()["terminal"], (JsonValue{{"focused", true}}))
      << "the window is on the other display";

  // A client without an injector puts the main display back.
  auto b = std::make_shared<FakeClient>("b");
  service->watch(b, true, nullptr);
  settle();
  // The display is shared by all watchers and the latest registration decides it, so the first
  // client's message changes as well.
  EXPECT_EQ(a->last()["terminal"]["frame"]["w"], 0.5);
  EXPECT_EQ(b->last(), a->last());

  input->setTargetDisplay(2);
  service->client(a, true, *input);
  settle();
  // Changed without registering again: the service asks the injector for its target at the check
  // instead of keeping the one it saw at registration.
  input->setTargetDisplay(1);
  advance(seconds(1));
  EXPECT_EQ(a->last()["terminal"], (JsonValue{{"focused", true}})) << "read at every check";
}

}  // namespace
}  // namespace tessaranth::test
