#include "host/host_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "host/host_identity.h"
#include "support/host_fixture.h"
#include "support/manual_queue.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/session_keys.h"

namespace tessaranth::test {
namespace {

constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";

// Who becomes the live link when a second link arrives beside a live one.
struct TakeOverCase {
  const char* label;
  enum class Second { sameDevice, otherDevice, pairsByCode } second;
  bool secondLiveWhenEstablished;
  bool secondLiveWhenIntroduced;
  // What the first peer is told: nothing (still live), closed without a word, or a goodbye.
  enum class First { staysLive, closedQuietly, toldGoodbye } first;
};

void PrintTo(const TakeOverCase& c, std::ostream* out) { *out << c.label; }

class TakeOver : public HostControllerTest, public ::testing::WithParamInterface<TakeOverCase> {};

TEST_P(TakeOver, Scenario) {
  const TakeOverCase& c = GetParam();
  make();
  Link first = resume(kA, "Ada");
  introduce(first, "Ada");
  ASSERT_EQ(controller->active(), first.session);

  Link second;
  switch (c.second) {
    case TakeOverCase::Second::sameDevice:
      second = resume(kA, "Ada");
      break;
    case TakeOverCase::Second::otherDevice:
      second = resume(kB, "Bee");
      break;
    case TakeOverCase::Second::pairsByCode:
      second = pairByCode();
      break;
  }
  ASSERT_EQ(second.session->phase(), Session::Phase::established);
  EXPECT_EQ(controller->active() == second.session, c.secondLiveWhenEstablished);
  introduce(second, "Bee");
  EXPECT_EQ(controller->active() == second.session, c.secondLiveWhenIntroduced);
  advance(std::chrono::seconds(1));  // a goodbye closes 0.25 s after it was said

  switch (c.first) {
    case TakeOverCase::First::staysLive:
      EXPECT_FALSE(isClosed(first));
      EXPECT_EQ(controller->active(), first.session);
      EXPECT_EQ(controller->state().link->value().name, "Ada");
      break;
    case TakeOverCase::First::closedQuietly:
      EXPECT_TRUE(isClosed(first));
      EXPECT_EQ(goodbye(first), std::nullopt);
      break;
    case TakeOverCase::First::toldGoodbye:
      EXPECT_TRUE(isClosed(first));
      EXPECT_EQ(goodbye(first), "Now in use from Bee");
      break;
  }
  if (c.secondLiveWhenIntroduced) {
    EXPECT_TRUE(controller->isLive(second.session->id));
    EXPECT_FALSE(controller->isLive(first.session->id));
    EXPECT_EQ(controller->state().link->value().id, second.session->id);
    EXPECT_EQ(controller->state().link->value().name, "Bee");
    // Closing the replaced link leaves the new live link alone.
    EXPECT_EQ(controller->active(), second.session);
    EXPECT_EQ(teardowns(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(HostController, TakeOver,
                         ::testing::Values(TakeOverCase{"the same phone reconnects",
                                                        TakeOverCase::Second::sameDevice, true,
                                                        true, TakeOverCase::First::closedQuietly},
                                           TakeOverCase{"another phone once it introduced itself",
                                                        TakeOverCase::Second::otherDevice, false,
                                                        true, TakeOverCase::First::toldGoodbye},
                                           TakeOverCase{"a phone that pairs by code never",
                                                        TakeOverCase::Second::pairsByCode, false,
                                                        false, TakeOverCase::First::staysLive}));

TEST_F(HostControllerTest, PairingByCodeWithoutALiveLinkPublishesNothing) {
  make();
  Link link = pairByCode();
  introduce(link, "New Phone");
  EXPECT_EQ(controller->active(), nullptr);
  EXPECT_EQ(controller->state().link.get(), std::nullopt);
  EXPECT_TRUE(files->links.empty());
  EXPECT_EQ(controller->sessionCount(), 1u);
}

TEST_F(HostControllerTest, APairingIsLoggedWithTheDevicesKindAndName) {
  struct Case {
    const char* kind;
    bool pairOnly;
    std::string line;
  };
  const Case cases[] = {
      {"phone", false, "host: paired phone Nova; the live link stays"},
      {"linux", true, "host: paired Linux computer Nova; the live link stays"},
      {"mac", true, "host: paired Mac Nova; the live link stays"},
  };
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ::testing::internal::CaptureStderr();
    Link link = pairByCode();
    JsonValue info = JsonValue::object();
    info["name"] = "Nova";
    info["client"] = c.kind;
    if (c.pairOnly) info["pairOnly"] = true;
    link.peer->sendRecord(MsgType::clientInfo, jsonData(info));
    run();
    introduce(link, "Nova again", c.kind);  // said once
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find("host: paired", log.find(c.line) + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("host: paired Phone"), std::string::npos) << log;
    EXPECT_EQ(controller->active(), nullptr);
    link.session->close("done");
    run();
  }
}

TEST_F(HostControllerTest, TakeOverPublishesTheLinkAndClientInformationFillsIt) {
  make();
  Link link = resume(kA, "Ada");
  const auto& published = controller->state().link.get();
  ASSERT_TRUE(published);
  EXPECT_EQ(published->id, link.session->id);
  EXPECT_EQ(published->name, "Ada");
  EXPECT_EQ(published->remote, link.session->remote);
  EXPECT_FALSE(published->relayed);
  EXPECT_EQ(published->computer, std::nullopt);
  EXPECT_EQ(controller->input().owner(), link.session->id);
  ASSERT_EQ(files->links.size(), 1u);
  EXPECT_EQ(files->links[0].deviceId, kA);
  EXPECT_EQ(phone->takeOvers, 1);
  // The clipboard records its change count, so a copy made before the take-over stays here.
  EXPECT_EQ(clipboard->takeOvers, 1);
  EXPECT_EQ(apps->linkedCalls, std::vector<bool>{true});
  // What its device missed of this computer's clipboard waits for its introduction.
  EXPECT_EQ(clipboard->introductions, 0);

  JsonValue info = JsonValue::object();
  info["name"] = "Ada's Mac";
  info["client"] = "mac";
  info["hostId"] = std::string(kB);
  info["clipboard"] = JsonValue::array({"text", "image"});
  link.peer->sendRecord(MsgType::clientInfo, jsonData(info));
  run();
  const auto& refreshed = controller->state().link.get();
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->name, "Ada's Mac");
  EXPECT_EQ(refreshed->computer, "mac");
  EXPECT_EQ(refreshed->clientHostId, kB);
  EXPECT_TRUE(refreshed->takesImages);
  EXPECT_EQ(files->names, std::vector<std::string>{"Ada's Mac"});
  EXPECT_EQ(announced, std::vector<std::string>{"Ada's Mac"});
  EXPECT_EQ(clipboard->introductions, 1);
}

// A name that is not UTF-8 (a Latin-1 "Café" in TESSARANTH_NAME or machine-info) still reaches
// the peer, with the host id beside it, when it pairs and when it resumes.
TEST_F(HostControllerTest, AHostNameThatIsNotUtf8StillNamesTheHostToAPairingPeer) {
  deps.identity.hostName = HostIdentity::hostNameFrom({"Caf\xE9", std::nullopt, std::nullopt});
  make();
  const std::string hostId = hex(controller->store().hostId());
  const std::string name = "Caf\xEF\xBF\xBD";

  auto jsonOf = [](const Link& link, MsgType type, std::size_t skip) -> JsonValue {
    for (const auto& record : link.peer->state().records) {
      if (record.type == static_cast<std::uint8_t>(type)) return record.jsonAfter(skip);
    }
    return nullptr;
  };
  Link paired = pairByCode();
  ASSERT_EQ(paired.session->phase(), Session::Phase::established);
  const JsonValue pairedInfo =
      jsonOf(paired, MsgType::paired, SessionKeys::kPreSharedKeyLength);  // after the key
  EXPECT_EQ(pairedInfo.value("name", ""), name) << pairedInfo.dump();
  EXPECT_EQ(pairedInfo.value("hostId", ""), hostId);

  Link resumed = resume(kA, "Ada");
  ASSERT_EQ(resumed.session->phase(), Session::Phase::established);
  const JsonValue hostInfo = jsonOf(resumed, MsgType::hostInfo, 0);
  EXPECT_EQ(hostInfo.value("name", ""), name) << hostInfo.dump();
  EXPECT_EQ(hostInfo.value("hostId", ""), hostId);
}

// How many of the controller's unfinished handshakes came from `source`.
std::size_t unfinishedFrom(const HostController& controller, const std::string& source) {
  const std::vector<StartLimit::Handshake> handshakes = controller.handshakes();
  return static_cast<std::size_t>(
      std::count_if(handshakes.begin(), handshakes.end(),
                    [&source](const StartLimit::Handshake& h) { return h.source == source; }));
}

// What the listener asks before it adopts a connection: a source's accepted sessions count while
// their handshake is unfinished, not once it finished or they left.
TEST_F(HostControllerTest, AnAcceptedSessionCountsForItsSourceUntilItsHandshakeFinishes) {
  make();
  controller->start();  // with its listener, which hears of the handshakes that fail
  run();
  const std::string stranger = "10.0.0.9";
  const std::string other = "2001:db8:1:2::/64";
  const std::vector<std::shared_ptr<TestPeer>> silent = acceptSilent(3, stranger);
  const PairedDevice device = controller->store().addDevice(*fromHex(kA), "Ada");
  LinkEnds ends = memoryLink(queue, queue);
  controller->accept(ends.host, queue, other);
  auto peer = TestPeer::make(ends.peer, queue);
  EXPECT_EQ(unfinishedFrom(*controller, other), 1u);
  TestPeer::Options options;
  options.deviceId = *fromHex(kA);
  peer->resume(device.key, controller->store().hostId(), options);
  run();
  ASSERT_TRUE(peer->state().established) << peer->state().failure();
  ASSERT_NE(controller->active(), nullptr);
  EXPECT_EQ(unfinishedFrom(*controller, stranger), 3u);
  EXPECT_EQ(unfinishedFrom(*controller, other), 0u)
      << "a finished handshake counts only as a session";
  EXPECT_EQ(controller->sessionCount(), 4u);

  peer->keepAlive();
  // The silent ones reach their deadline (the watchdog's next check closes them).
  advance(Session::kHandshakeTime + std::chrono::seconds(2));
  EXPECT_EQ(unfinishedFrom(*controller, stranger), 0u);
  EXPECT_EQ(controller->sessionCount(), 1u);
  // Each of them is held against its source; the finished one is not.
  EXPECT_EQ(failedHandshakes, std::vector<std::string>(3, stranger));
}

// What the listener closes to make room: an accepted session still in its handshake, listed
// oldest first, gives way and is listed no longer; a session that finished its handshake never
// does, asked through the controller or directly.
TEST_F(HostControllerTest, OnlyAnUnfinishedHandshakeGivesWay) {
  make();
  const std::string stranger = "10.0.0.9";
  const std::vector<std::shared_ptr<TestPeer>> silent = acceptSilent(2, stranger);
  const PairedDevice device = controller->store().addDevice(*fromHex(kA), "Ada");
  LinkEnds ends = memoryLink(queue, queue);
  controller->accept(ends.host, queue, "10.0.0.7");
  const std::vector<StartLimit::Handshake> listed = controller->handshakes();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].source, stranger);
  EXPECT_EQ(listed[1].source, stranger);
  EXPECT_EQ(listed[2].source, "10.0.0.7");
  auto peer = TestPeer::make(ends.peer, queue);
  TestPeer::Options options;
  options.deviceId = *fromHex(kA);
  peer->resume(device.key, controller->store().hostId(), options);
  run();
  ASSERT_TRUE(peer->state().established) << peer->state().failure();
  const std::shared_ptr<Session> live = controller->active();
  ASSERT_NE(live, nullptr);

  EXPECT_FALSE(controller->giveWay(listed[2].id));
  EXPECT_FALSE(live->giveWay());
  controller->start();
  EXPECT_TRUE(controller->giveWay(listed[0].id));
  EXPECT_EQ(controller->handshakes(), std::vector<StartLimit::Handshake>{listed[1]});
  // Closed already, so the newcomer let in for it makes no ninth session meanwhile.
  EXPECT_EQ(controller->sessionCount(), 2u);
  EXPECT_FALSE(controller->giveWay(listed[0].id)) << "asked twice, it gives way once";
  run();
  EXPECT_TRUE(silent[0]->state().closed);
  EXPECT_FALSE(silent[1]->state().closed);
  EXPECT_FALSE(peer->state().closed);
  EXPECT_EQ(controller->active(), live);
  EXPECT_EQ(controller->sessionCount(), 2u);
  EXPECT_TRUE(failedHandshakes.empty()) << "the listener holds a give-way against its source";
}

// The listener picks a handshake on the main queue while the session runs on its own: one whose
// proof is already on the session's queue when it is claimed never finishes, so the listener
// neither admits a ninth session nor has a finished session closed for room.
TEST_F(HostControllerTest, AHandshakeClaimedWhileItsProofIsOnItsWayNeverFinishes) {
  make();
  const PairedDevice device = controller->store().addDevice(*fromHex(kA), "Ada");
  auto sessionQueue = std::make_shared<ManualQueue>(queue->sharedClock(), "session");
  auto peerQueue = std::make_shared<ManualQueue>(queue->sharedClock(), "peer");
  LinkEnds ends = memoryLink(sessionQueue, peerQueue);
  controller->accept(ends.host, sessionQueue, "10.0.0.7");
  const std::string id = controller->handshakes().at(0).id;
  auto peer = TestPeer::make(ends.peer, peerQueue);
  TestPeer::Options options;
  options.deviceId = *fromHex(kA);
  peer->resume(device.key, controller->store().hostId(), options);
  // Hello and answer, until the peer's proof waits on the session's queue.
  for (int turn = 0; turn < 20 && !peer->state().established; ++turn) {
    queue->runUntilIdle();
    peerQueue->runUntilIdle();
    if (!peer->state().established) sessionQueue->runUntilIdle();
  }
  ASSERT_TRUE(peer->state().established) << peer->state().failure();
  ASSERT_GT(sessionQueue->pending(), 0u);
  ASSERT_EQ(controller->sessionCount(), 1u);

  bool closed = false;
  EXPECT_TRUE(controller->giveWay(id, [&closed] { closed = true; }));
  EXPECT_EQ(controller->sessionCount(), 0u);
  while (queue->runUntilIdle() + peerQueue->runUntilIdle() + sessionQueue->runUntilIdle() > 0) {
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(peer->state().closed);
  EXPECT_EQ(controller->active(), nullptr);
  EXPECT_EQ(controller->sessionCount(), 0u);
  EXPECT_TRUE(controller->handshakes().empty());
  EXPECT_TRUE(failedHandshakes.empty()) << "the listener holds a give-way against its source";
}

// A session's queue may be busy for a long while (a stream's teardown on it, a loaded machine).
// The give-way does not wait for it: the place is free at once, a newcomer makes the eighth
// session and never a ninth, and what the listener says of the close runs only once the close
// has happened on that queue.
TEST_F(HostControllerTest, AHandshakeOnABusyQueueGivesWayWithoutWaitingForIt) {
  make();
  const std::vector<std::shared_ptr<TestPeer>> silent = acceptSilent(7, "10.0.0.9");
  auto busy = SerialQueue::make("tessaranth.session", queue->sharedClock());
  LinkEnds ends = memoryLink(busy, queue);
  controller->accept(ends.host, busy, "10.0.0.8");
  auto peer = TestPeer::make(ends.peer, queue);
  peer->open();
  busy->sync([] {});
  run();
  ASSERT_EQ(controller->sessionCount(), HostController::kMaxSessions);
  const std::string id = controller->handshakes().back().id;

  // Parked until the test lets it go, which it does only once the give-way has returned.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto waitedOut = std::make_shared<std::atomic<bool>>(false);
  busy->async([released, waitedOut] {
    waitedOut->store(released.wait_for(std::chrono::seconds(10)) != std::future_status::ready);
  });
  bool closed = false;
  EXPECT_TRUE(controller->giveWay(id, [&closed] { closed = true; }));
  EXPECT_FALSE(closed) << "said before the session's queue came to the close";
  EXPECT_EQ(controller->sessionCount(), HostController::kMaxSessions - 1);
  const std::vector<std::shared_ptr<TestPeer>> newcomer = acceptSilent(1, "127.0.0.1");
  EXPECT_EQ(controller->sessionCount(), HostController::kMaxSessions);
  release.set_value();

  busy->sync([] {});
  run();
  EXPECT_FALSE(waitedOut->load()) << "the give-way waited for the session's queue";
  EXPECT_TRUE(closed);
  EXPECT_TRUE(peer->state().closed);
  EXPECT_EQ(controller->sessionCount(), HostController::kMaxSessions);
  EXPECT_TRUE(failedHandshakes.empty());
}

}  // namespace
}  // namespace tessaranth::test
