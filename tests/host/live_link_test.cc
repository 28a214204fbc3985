// What happens around the live link: its close and the display teardown that follows, events of
// sessions that are not live, update progress, the viewer announcement, the file centre's records
// and input that comes before the take-over decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/host_controller.h"
#include "support/host_fixture.h"
#include "support/logged_lines.h"
#include "wire/byte_writer.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

StreamStats figures(int fps, int width = 0, bool video = false) {
  StreamStats stats;
  stats.fps = fps;
  stats.width = width;
  stats.video = video;
  return stats;
}

constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";

struct TeardownCase {
  const char* label;
  bool phoneEndsLink;      // the phone sends END instead of the link just dropping
  Duration delay;          // when the displays are torn down after the close
  bool takeOverMeanwhile;  // another session becomes live before that
};

void PrintTo(const TeardownCase& c, std::ostream* out) { *out << c.label; }

class Teardown : public HostControllerTest, public ::testing::WithParamInterface<TeardownCase> {};

TEST_P(Teardown, AfterTheLiveLinkCloses) {
  const TeardownCase& c = GetParam();
  make();
  Link link = resume(kA, "Ada");
  introduce(link, "Ada");
  controller->state().delivery = HostDelivery{"2.0", 1, 2};
  controller->state().phoneLatencyMs = 40;
  controller->state().phoneShownFps = 30;
  controller->state().phoneTakesFiles = true;
  controller->state().stats = figures(60, 100, true);

  if (c.phoneEndsLink) {
    link.peer->sendRecord(MsgType::end, {});
  } else {
    link.peer->close();
  }
  run();
  ASSERT_TRUE(isClosed(link));
  EXPECT_EQ(controller->active(), nullptr);
  EXPECT_FALSE(controller->isLive(link.session->id));
  const HostState& state = controller->state();
  EXPECT_EQ(state.link.get(), std::nullopt);
  EXPECT_EQ(state.delivery.get(), std::nullopt);
  EXPECT_EQ(state.phoneTakesFiles.get(), std::nullopt);
  EXPECT_EQ(state.phoneLatencyMs.get(), 0);
  EXPECT_EQ(state.phoneShownFps.get(), 0);
  EXPECT_EQ(state.stats.get(), StreamStats());
  EXPECT_EQ(phone->linksLost, 1);
  ASSERT_EQ(files->unlinks.size(), 1u);
  EXPECT_EQ(files->unlinks[0], link.session);
  EXPECT_EQ(apps->linkedCalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(apps->removed, std::vector<std::string>{link.session->id});
  EXPECT_EQ(controller->sessionCount(), 0u);

  Link next;
  if (c.takeOverMeanwhile) {
    advance(c.delay / 2);
    next = resume(kB, "Bee");
    ASSERT_EQ(controller->active(), next.session);
  }
  advance(c.delay - std::chrono::milliseconds(100) -
          (c.takeOverMeanwhile ? c.delay / 2 : Duration()));
  run();
  EXPECT_EQ(teardowns(), 0);
  advance(std::chrono::milliseconds(200));
  run();
  EXPECT_EQ(teardowns(), c.takeOverMeanwhile ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    HostController, Teardown,
    ::testing::Values(TeardownCase{"dropped link: 45 s", false, std::chrono::seconds(45), false},
                      TeardownCase{"the phone ended it: 0.5 s", true,
                                   std::chrono::milliseconds(500), false},
                      TeardownCase{"a take-over within 45 s keeps the displays", false,
                                   std::chrono::seconds(45), true}));

// One device holds at most kLinksPerDevice places, whatever it does with its links: idle links
// that only ping, or links that trickle a large record in, from as many addresses as it likes.
// Each newer link of a device that holds them all replaces its oldest link that is not live, so a
// device beside the live one never fills the places, and the live link stays whoever else links.
TEST_F(HostControllerTest, ADeviceHoldsAFewPlacesAndItsNewerLinksReplaceItsOldest) {
  constexpr const char* kC = "00112233445566778899aabbccddeeff";
  make();
  Link live = resume(kA, "Ada");
  introduce(live, "Ada");
  ASSERT_EQ(controller->active(), live.session);

  std::vector<Link> links;
  for (std::size_t i = 0; i < HostController::kMaxSessions - 1; ++i) {
    const auto lines = loggedLines([&] { links.push_back(resume(kB, "Bee")); }, "host: ");
    ASSERT_EQ(links.back().session->phase(), Session::Phase::established) << "link " << i;
    links.back().peer->sendRecord(MsgType::ping, ByteWriter().u64(i).data());
    run();
    EXPECT_EQ(controller->sessionCount(), 1 + std::min(i + 1, HostController::kLinksPerDevice))
        << "after link " << i;
    if (i >= HostController::kLinksPerDevice) {
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "host: Bee holds 2 links already; its oldest one beside the live link "
                          "closes"),
                lines.end());
    }
  }
  for (std::size_t i = 0; i < links.size(); ++i) {
    const bool newest = i + HostController::kLinksPerDevice >= links.size();
    EXPECT_EQ(isClosed(links[i]), !newest) << "link " << i;
  }
  EXPECT_EQ(controller->active(), live.session);
  EXPECT_FALSE(isClosed(live));

  // Another paired device finds room, links beside and takes over as any device does.
  Link other = resume(kC, "Cy");
  ASSERT_EQ(other.session->phase(), Session::Phase::established);
  introduce(other, "Cy");
  EXPECT_EQ(controller->active(), other.session);
  // A newer link of the live device replaces the live one, as before.
  Link again = resume(kC, "Cy");
  EXPECT_EQ(controller->active(), again.session);
  EXPECT_TRUE(isClosed(other));
  advance(std::chrono::seconds(1));  // Ada's goodbye has gone, and its link with it
  run();
  EXPECT_TRUE(isClosed(live));
  EXPECT_EQ(controller->sessionCount(), 1 + HostController::kLinksPerDevice);
}

TEST_F(HostControllerTest, ASessionThatIsNotLiveChangesNothing) {
  make();
  Link live = resume(kA, "Ada");
  Link beside = resume(kB, "Bee");
  ASSERT_EQ(controller->active(), live.session);
  controller->state().phoneRelease = UpdateSource::Release{"2.0", 7, 100, ""};

  beside.session->onStats(beside.session, figures(30));
  beside.session->onTelemetry(beside.session, 50, 20);
  beside.session->onUpdateProgress(beside.session, 7, 50, 100);
  beside.session->onStreamEnded(beside.session);
  run();
  EXPECT_EQ(controller->state().stats.get(), StreamStats());
  EXPECT_EQ(controller->state().phoneLatencyMs.get(), 0);
  EXPECT_EQ(controller->state().delivery.get(), std::nullopt);

  live.session->onStats(live.session, figures(30));
  live.session->onTelemetry(live.session, 50, 20);
  run();
  EXPECT_EQ(controller->state().stats->fps, 30);
  EXPECT_EQ(controller->state().phoneLatencyMs.get(), 50);
  EXPECT_EQ(controller->state().phoneShownFps.get(), 20);

  // Its close leaves the live link as it was and schedules no teardown. (The live link itself
  // falls silent after 8 s and is torn down 45 s after that, later than we look.)
  beside.peer->close();
  run();
  EXPECT_EQ(controller->active(), live.session);
  EXPECT_TRUE(controller->state().link.get());
  EXPECT_EQ(phone->linksLost, 0);
  advance(std::chrono::seconds(46));
  EXPECT_EQ(teardowns(), 0);
}

TEST_F(HostControllerTest, UpdateProgressOfTheLiveLink) {
  make();
  Link live = resume(kA, "Ada");
  struct Step {
    std::optional<UpdateSource::Release> release;
    std::int64_t build, sent, size;
    std::optional<HostDelivery> delivery;
    std::int64_t deliveredBuild;
  } steps[] = {
      {std::nullopt, 7, 50, 100, std::nullopt, 0},
      {UpdateSource::Release{"2.0", 7, 100, ""}, 6, 50, 100, std::nullopt, 0},
      {UpdateSource::Release{"2.0", 7, 100, ""}, 7, 50, 100, HostDelivery{"2.0", 50, 100}, 0},
      {UpdateSource::Release{"2.0", 7, 100, ""}, 7, 100, 100, std::nullopt, 7},
  };
  for (const auto& step : steps) {
    controller->state().phoneRelease = step.release;
    live.session->onUpdateProgress(live.session, step.build, step.sent, step.size);
    run();
    EXPECT_EQ(controller->state().delivery.get(), step.delivery) << step.build << " " << step.sent;
    EXPECT_EQ(controller->state().deliveredBuild.get(), step.deliveredBuild);
  }
}

TEST_F(HostControllerTest, StreamEndOfTheLiveLinkClearsFiguresAndTearsDownSoon) {
  make();
  Link live = resume(kA, "Ada");
  controller->state().stats = figures(60);
  live.session->onStreamEnded(live.session);
  run();
  EXPECT_EQ(controller->state().stats.get(), StreamStats());
  advance(std::chrono::milliseconds(400));
  EXPECT_EQ(teardowns(), 0);
  advance(std::chrono::milliseconds(200));
  EXPECT_EQ(teardowns(), 1);
  EXPECT_EQ(controller->active(), live.session);
}

TEST_F(HostControllerTest, AStreamEndFollowedByATakeOverLeavesTheNewLinksDisplays) {
  make();
  Link first = resume(kA, "Ada");
  first.session->onStreamEnded(first.session);
  run();
  advance(std::chrono::milliseconds(200));
  Link second = resume(kB, "Bee");
  introduce(second, "Bee");
  ASSERT_EQ(controller->active(), second.session);
  advance(std::chrono::milliseconds(400));
  EXPECT_EQ(teardowns(), 0);
  EXPECT_EQ(clipboard->takeOvers, 2);
}

// A computer that views this one is announced once per device and 600 s.
TEST_F(HostControllerTest, ViewerAnnouncedOncePerDeviceAndTenMinutes) {
  make();
  struct Step {
    const char* device;
    Duration waitBefore;
    bool announced;
  } steps[] = {
      {kA, Duration(), true},
      {kA, std::chrono::seconds(60), false},
      {kA, std::chrono::seconds(600), false},  // more than 600 s must pass
      {kA, std::chrono::seconds(601), true},
      {kB, std::chrono::seconds(1), true},
      {kA, std::chrono::seconds(1), true},
  };
  for (const auto& step : steps) {
    advance(step.waitBefore);
    const std::size_t before = announced.size();
    Link link = resume(step.device, "Mac");
    introduce(link, "Viewer", "mac");
    // A second client information of the same viewer announces nothing.
    introduce(link, "Viewer", "mac");
    EXPECT_EQ(announced.size() - before, step.announced ? 1u : 0u) << step.device;
    link.peer->close();
    run();
  }
}

// Records of every session reach the file centre, which decides what to adopt; a hello said
// before the take-over counts once the session is live. The centre hears of every link that
// stays beside the live one and of its close, and finds its own way back to the live link.
TEST_F(HostControllerTest, FileRecordsOfEverySessionReachTheCentre) {
  make();
  Link live = resume(kA, "Ada");
  Link beside = resume(kB, "Bee");
  constexpr std::uint8_t kHello = 0x70 + 10;
  beside.peer->sendRecord(kHello, Bytes{1});
  run();
  ASSERT_EQ(files->records.size(), 1u);
  EXPECT_EQ(files->records[0].first, beside.session);
  live.peer->sendRecord(kHello, Bytes{1});
  run();
  ASSERT_EQ(files->records.size(), 2u);
  EXPECT_EQ(files->records[1].first, live.session);

  ASSERT_EQ(files->besides.size(), 1u);
  EXPECT_EQ(files->besides[0].link, beside.session);
  EXPECT_EQ(files->besides[0].name, "Bee");
  EXPECT_EQ(files->besides[0].deviceId, kB);

  constexpr const char* kC = "00112233445566778899aabbccddeeff";
  Link third = resume(kC, "Cy");
  ASSERT_EQ(files->besides.size(), 2u);
  EXPECT_EQ(files->besides[1].link, third.session);
  EXPECT_EQ(files->besides[1].deviceId, kC);
  third.peer->close();
  run();
  ASSERT_EQ(files->unlinks.size(), 1u);
  EXPECT_EQ(files->unlinks[0], third.session);
  EXPECT_EQ(files->links.size(), 1u);  // the live link stays as it was told

  introduce(beside, "Bee");
  ASSERT_EQ(controller->active(), beside.session);
  ASSERT_EQ(files->links.size(), 2u);
  EXPECT_EQ(files->links[1].link, beside.session);
  EXPECT_TRUE(files->links[1].saidHello);

  // The centre's callbacks land in the published state.
  files->onPhoneTakesFiles(true);
  EXPECT_EQ(controller->state().phoneTakesFiles.get(), true);
}

// The freed memory goes back once, a moment after the last link ended, and not while another
// link is open or arrived meanwhile.
TEST_F(HostControllerTest, MemoryIsReleasedAMomentAfterTheLastLinkEnds) {
  int releases = 0;
  deps.hooks.releaseMemory = [&] { ++releases; };
  make();
  Link first = resume(kA, "Ada");
  Link second = resume(kB, "Bee");
  first.peer->close();
  run();
  advance(HostController::kReleaseMemoryDelay * 2);
  EXPECT_EQ(releases, 0);  // one link is still open

  second.peer->close();
  run();
  advance(HostController::kReleaseMemoryDelay / 2);
  Link third = resume(kA, "Ada");  // arrives before the release is due
  advance(HostController::kReleaseMemoryDelay * 2);
  EXPECT_EQ(releases, 0);

  third.peer->close();
  run();
  advance(HostController::kReleaseMemoryDelay - std::chrono::milliseconds(1));
  EXPECT_EQ(releases, 0);
  advance(std::chrono::milliseconds(2));
  EXPECT_EQ(releases, 1);
  advance(std::chrono::seconds(60));
  EXPECT_EQ(releases, 1);
}

TEST_F(HostControllerTest, WithoutAFileCentreFileRecordsAreDropped) {
  deps.files = nullptr;
  make();
  EXPECT_EQ(controller->files(), nullptr);
  Link live = resume(kA, "Ada");
  live.peer->sendRecord(0x70 + 10, Bytes{1});
  run();
  EXPECT_FALSE(isClosed(live));
  EXPECT_TRUE(live.session->filesHello());
}

// A device's input sent right behind its proof, before the controller has decided whether its
// link takes over: held until that decision, then applied when the link became the live one,
// dropped with a log line when another link keeps the input.
struct EarlyInputCase {
  const char* label;
  bool liveLinkClosesFirst;  // the live phone's link has ended before the device links
  bool introducesFirst;      // its client information comes ahead of its input, in the same turn
  bool applied;
};

void PrintTo(const EarlyInputCase& c, std::ostream* out) { *out << c.label; }

class EarlyInput : public HostControllerTest,
                   public ::testing::WithParamInterface<EarlyInputCase> {};

TEST_P(EarlyInput, WaitsForTheTakeOverDecision) {
  const EarlyInputCase& c = GetParam();
  make();
  Link phone = resume(kA, "Ada");
  introduce(phone, "Ada");
  ASSERT_EQ(controller->active(), phone.session);
  if (c.liveLinkClosesFirst) {
    phone.peer->close();
    run();
    ASSERT_EQ(controller->active(), nullptr);
  }
  inputSink->take();

  std::vector<std::pair<std::uint8_t, Bytes>> early;
  if (c.introducesFirst) {
    early.push_back(
        {byteOf(MsgType::clientInfo), jsonData(JsonValue{{"name", "Bee"}, {"client", "linux"}})});
  }
  const std::string copied = "copied on Bee";
  early.push_back({byteOf(MsgType::clipboardIn), Bytes(copied.begin(), copied.end())});
  early.push_back({byteOf(MsgType::key), ByteWriter().u16(0).u8(1).u32(0).data()});
  early.push_back({byteOf(MsgType::key), ByteWriter().u16(0).u8(0).u32(0).data()});
  Link laptop;
  const auto lines = loggedLines([&] { laptop = resume(kB, "Bee", early); }, "session ");
  ASSERT_EQ(laptop.session->phase(), Session::Phase::established);

  EXPECT_EQ(controller->active() == laptop.session, c.applied);
  if (c.applied) {
    EXPECT_EQ(clipboard->texts, std::vector<std::string>{copied});
    EXPECT_EQ(inputSink->take(), (std::vector<SinkEvent>{KeyDown(38), KeyUp(38)}));
    EXPECT_EQ(controller->input().owner(), laptop.session->id);
  } else {
    EXPECT_TRUE(clipboard->texts.empty());
    EXPECT_TRUE(inputSink->take().empty());
    EXPECT_EQ(controller->active(), phone.session);
    const std::string dropped =
        "session " + laptop.session->remote + ": clipboardIn dropped: another link owns the input";
    EXPECT_NE(std::find(lines.begin(), lines.end(), dropped), lines.end()) << dropped;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostController, EarlyInput,
    ::testing::Values(EarlyInputCase{"just after the live link ended", true, false, true},
                      EarlyInputCase{"beside the live link", false, false, false},
                      EarlyInputCase{"introduced ahead of it, beside the live link", false, true,
                                     true}));

}  // namespace
}  // namespace tessaranth::test
