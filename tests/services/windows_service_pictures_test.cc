// Window pictures in the windows service, in virtual time over a fake window capture (and no
// window streams, so every window is captured): the schedule with its two captures in flight and
// its back-off, what is encoded and sent, the grid width, pictures a returning peer holds, the
// large picture, the link's limits, the warm-up and the release of windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/windows_service_rig.h"
#include "support/jpeg_colour.h"

namespace tessaranth::test {
namespace {

using Peer = WindowsServicePeer;
using Where = SceneWindow::Where;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr std::uint32_t kBlue = 0x0000ff;

// The colour at the middle of a JPEG picture, as 0xRRGGBB; 0xFFFFFFFF when it does not decode.
std::uint32_t middleColour(const Bytes& jpeg) {
  return jpegMiddleColour(jpeg).value_or(0xffffffff);
}

std::vector<std::uint32_t> idsOf(const std::vector<WindowThumb>& pictures) {
  std::vector<std::uint32_t> ids;
  for (const auto& picture : pictures) ids.push_back(picture.id);
  return ids;
}

class WindowPicturesTest : public WindowsServiceRig {
 protected:
  void SetUp() override {
    withCapture = true;
    WindowsServiceRig::SetUp();
  }
};

TEST_F(WindowPicturesTest, TwoCapturesRunAtATimeAndEachPictureIsSentOnce) {
  showScene({{1, kRed, 800, 600, Where::elsewhere},
             {2, kGreen, 800, 600, Where::elsewhere},
             {3, kBlue, 800, 600, Where::elsewhere}});
  holdFrames = true;
  subscribe(peer);
  advance(milliseconds(250));
  EXPECT_EQ(frames->pending(), 2u) << "two captures in flight";
  advance(seconds(1));
  EXPECT_EQ(frames->pending(), 2u) << "the third waits";
  holdFrames = false;
  pump();
  EXPECT_EQ(capture->calls(), (std::vector<std::string>{"capture 1 560x420", "capture 2 560x420"}));

  auto sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].id, i + 1);
    EXPECT_EQ(sent[i].seq, i + 1);
    EXPECT_EQ(sent[i].width, 560);
    EXPECT_EQ(sent[i].height, 420);
    EXPECT_EQ(sent[i].flags, 0);
  }
  EXPECT_EQ(middleColour(sent[0].jpeg), kRed);
  EXPECT_EQ(middleColour(sent[1].jpeg), kGreen);

  advance(milliseconds(250));
  sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].id, 3u);
  EXPECT_EQ(middleColour(sent[2].jpeg), kBlue);
  // Nothing new for 19 s: nothing sent again.
  advance(seconds(19));
  EXPECT_EQ(pictures(*peer).size(), 3u);
}

TEST_F(WindowPicturesTest, AnUnchangedPictureIsNeitherEncodedNorSent) {
  showScene({{1, kRed, 800, 600, Where::elsewhere}});
  subscribe(peer);
  advance(milliseconds(250));
  ASSERT_EQ(pictures(*peer).size(), 1u);
  // A window on another desktop is pictured every 20 s.
  advance(seconds(20));
  EXPECT_EQ(capture->captures(), 2);
  EXPECT_EQ(pictures(*peer).size(), 1u);
  EXPECT_EQ(Peer::stats(*service).unchanged, 1);
  EXPECT_EQ(Peer::stats(*service).encodes, 1);

  capture->setColour(1, kBlue);
  advance(seconds(20));
  const auto sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].seq, 2u);
  EXPECT_EQ(middleColour(sent[1].jpeg), kBlue);
}

TEST_F(WindowPicturesTest, AWiderSubscriberRaisesTheGridWidthForEverybody) {
  showScene({{1, kRed, 1600, 1200, Where::elsewhere}, {2, kGreen, 400, 300, Where::elsewhere}});
  subscribe(peer);
  advance(milliseconds(250));
  auto wide = RecordingSession::make("session-2", "10.0.0.2:1");
  subscribe(wide, R"({"width": 800})");
  advance(milliseconds(250));
  // The pictures at hand go to the new peer as they are.
  auto sent = pictures(*wide);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].width, 560);
  EXPECT_EQ(sent[1].width, 400);

  // Their next captures are for the new width and encoded again, also the small window's, whose
  // picture looks the same; that one is not sent again, as both peers hold its pixels.
  advance(seconds(20));
  const auto calls = capture->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], "capture 1 800x600");
  EXPECT_EQ(calls[3], "capture 2 400x300");
  EXPECT_EQ(Peer::thumbs(*service).at(2).seq, 4u);
  EXPECT_EQ(Peer::thumbs(*service).at(2).asked, 800);
  EXPECT_EQ(Peer::stats(*service).encodes, 4);
  for (const auto* to : {peer.get(), wide.get()}) {
    sent = pictures(*to);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].id, 1u);
    EXPECT_EQ(sent[2].seq, 3u);
    EXPECT_EQ(sent[2].width, 800);
    EXPECT_EQ(sent[2].height, 600);
  }
}

TEST_F(WindowPicturesTest, AReturningPeerGetsOnlyThePicturesItDoesNotHold) {
  showScene({{1, kRed, 800, 600, Where::elsewhere}, {2, kGreen, 800, 600, Where::elsewhere}});
  subscribe(peer);
  advance(milliseconds(250));
  ASSERT_EQ(pictures(*peer).size(), 2u);
  request(peer, MsgType::windowsUnsubscribe, "{}");

  // It holds the first picture of window 1 and an older one of window 2.
  auto back = RecordingSession::make("session-2", "10.0.0.2:1");
  subscribe(back, R"({"have": [[1, 1], [2, 1]]})");
  advance(milliseconds(250));
  const auto sent = pictures(*back);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 2u);
  EXPECT_EQ(sent[0].seq, 2u);
}

TEST_F(WindowPicturesTest, TheLargePictureOpensMovesAndCloses) {
  showScene({{1, kRed, 1600, 1200, Where::elsewhere}, {2, kGreen, 800, 600, Where::elsewhere}});
  subscribe(peer);
  advance(milliseconds(250));
  peer->clearSent();

  request(peer, MsgType::windowPeek, R"({"id": 1, "width": 900})");
  advance(milliseconds(250));
  EXPECT_EQ(capture->calls().back(), "capture 1 900x675");
  auto sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 1u);
  EXPECT_EQ(sent[0].flags, WindowsMsg::kThumbPeek);
  EXPECT_EQ(sent[0].width, 900);
  EXPECT_EQ(middleColour(sent[0].jpeg), kRed);
  // Taken again every second; unchanged, so not sent again.
  const int captures = capture->captures();
  advance(seconds(2));
  EXPECT_EQ(capture->captures(), captures + 2);
  EXPECT_EQ(pictures(*peer).size(), 1u);

  // Asking for the same window again sends its large picture again.
  request(peer, MsgType::windowPeek, R"({"id": 1, "width": 900})");
  advance(milliseconds(250));
  sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].seq, sent[0].seq);

  // Moving to another window, at the width of no request: 1400, not finer than the window.
  request(peer, MsgType::windowPeek, R"({"id": 2})");
  advance(milliseconds(250));
  EXPECT_EQ(capture->calls().back(), "capture 2 800x600");
  sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].id, 2u);
  EXPECT_EQ(sent[2].flags, WindowsMsg::kThumbPeek);

  ::testing::internal::CaptureStderr();
  request(peer, MsgType::windowPeek, R"({"id": 0})");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "[host] windows: peek closed\n"), 1u) << log;
  const int closedAt = capture->captures();
  advance(seconds(5));
  EXPECT_EQ(capture->captures(), closedAt);
  EXPECT_EQ(pictures(*peer).size(), 3u);
}

TEST_F(WindowPicturesTest, HeldBackPicturesGoLargeFirstThenInListOrder) {
  showScene({{1, kRed, 800, 600, Where::elsewhere}, {2, kGreen, 800, 600, Where::elsewhere}});
  // Without video a link may hold 262,144 bytes before pictures wait.
  peer->setPressure({262144, false});
  subscribe(peer);
  request(peer, MsgType::windowPeek, R"({"id": 2})");
  advance(seconds(1));
  ASSERT_EQ(Peer::thumbs(*service).size(), 2u);
  ASSERT_EQ(Peer::peeks(*service).size(), 1u);
  EXPECT_TRUE(pictures(*peer).empty());
  EXPECT_GT(peer->pressureReads(), 0u);

  peer->setPressure({0, false});
  advance(milliseconds(250));
  const auto sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].id, 2u);
  EXPECT_EQ(sent[0].flags, WindowsMsg::kThumbPeek);
  EXPECT_EQ(idsOf({sent[1], sent[2]}), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(WindowPicturesTest, ARelayedLinkWithVideoTakesNoPictureAt49152BytesWaiting) {
  auto relayed = RecordingSession::make("session-r", "relay", true);
  relayed->setPressure({49152, true});
  showScene({{1, kRed, 800, 600, Where::elsewhere}, {2, kGreen, 800, 600, Where::elsewhere}});
  subscribe(relayed);
  advance(seconds(1));
  ASSERT_EQ(Peer::thumbs(*service).size(), 2u);
  EXPECT_TRUE(pictures(*relayed).empty());

  // One byte below: one picture, and the link then holds too much for the second.
  relayed->setPressure({49151, true});
  advance(milliseconds(250));
  EXPECT_EQ(idsOf(pictures(*relayed)), (std::vector<std::uint32_t>{1}));
  advance(milliseconds(250));
  EXPECT_EQ(idsOf(pictures(*relayed)), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(WindowPicturesTest, FailuresBackOffAndOneSuccessResetsThem) {
  showScene({{1, kRed, 800, 600, Where::elsewhere}});
  capture->hide(1);
  ::testing::internal::CaptureStderr();
  subscribe(peer);
  advance(milliseconds(250));
  for (const int wait : {15, 30, 60, 120, 120}) {
    SCOPED_TRACE(wait);
    const int captures = capture->captures();
    EXPECT_EQ(Peer::due(*service).at(1) - clock->now(), seconds(wait));
    advance(seconds(wait) - milliseconds(250));
    EXPECT_EQ(capture->captures(), captures);
    advance(milliseconds(250));
    EXPECT_EQ(capture->captures(), captures + 1);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "[host] windows: no picture of 1 (Editor): not shown\n"), 6u) << log;
  EXPECT_EQ(Peer::failures(*service).at(1), 6);

  capture->addWindow(1, kRed);
  advance(seconds(120));
  EXPECT_EQ(pictures(*peer).size(), 1u);
  EXPECT_FALSE(Peer::failures(*service).count(1));
  EXPECT_EQ(Peer::due(*service).at(1) - clock->now(), seconds(20));
}

TEST_F(WindowPicturesTest, AMinimizedWindowKeepsItsPictureUntilRestored) {
  showScene({{1, kRed, 800, 600, Where::minimized}});
  subscribe(peer);
  advance(seconds(60));
  EXPECT_EQ(capture->captures(), 1);
  EXPECT_EQ(pictures(*peer).size(), 1u);

  showScene({{1, kRed, 800, 600, Where::inView}}, 1);
  advance(seconds(2));
  EXPECT_EQ(capture->captures(), 2);
}

TEST_F(WindowPicturesTest, WindowsLeavingTheListOrTheDroppedCachesAreReleased) {
  showScene({{1, kRed, 800, 600, Where::elsewhere}, {2, kGreen, 800, 600, Where::elsewhere}});
  subscribe(peer);
  advance(milliseconds(250));
  ASSERT_EQ(capture->redirected(), (std::vector<std::uint32_t>{1, 2}));

  // Nothing in view changed: the list is built again within 10 s.
  showScene({{1, kRed, 800, 600, Where::elsewhere}});
  advance(seconds(10));
  EXPECT_EQ(capture->redirected(), (std::vector<std::uint32_t>{1}));

  request(peer, MsgType::windowsUnsubscribe, "{}");
  service->setLinked(false);
  advance(seconds(301));
  EXPECT_TRUE(capture->redirected().empty());
  EXPECT_TRUE(Peer::thumbs(*service).empty());
}

TEST_F(WindowPicturesTest, ADesktopChangeWarmsUpFourPicturesForTheNextSubscriber) {
  showScene({{1, kRed},
             {2, kGreen},
             {3, kBlue},
             {4, kRed},
             {5, kGreen},
             {6, kBlue, 800, 600, Where::elsewhere}},
            1);
  ::testing::internal::CaptureStderr();
  workspace->emit({WorkspaceEvent::Kind::desktopChanged, 0});
  advance(milliseconds(1500));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "[host] windows: 4 picture(s) of the desktop now showing\n"), 1u) << log;
  EXPECT_EQ(capture->calls(), (std::vector<std::string>{"capture 1 560x420", "capture 2 560x420",
                                                        "capture 3 560x420", "capture 4 560x420"}));
  ASSERT_EQ(Peer::thumbs(*service).size(), 4u);

  // The next subscriber holds two of them and gets the others.
  subscribe(peer, R"({"have": [[1, 1], [2, 2]]})");
  advance(milliseconds(750));
  auto ids = idsOf(pictures(*peer));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 4, 5, 6}));
}

TEST_F(WindowPicturesTest, AFailedLargePictureIsTriedAgainThreeSecondsLater) {
  showScene({{1, kRed, 1600, 1200, Where::elsewhere}});
  subscribe(peer);
  advance(milliseconds(250));
  capture->hide(1);
  auto largeTries = [&] {
    const auto calls = capture->calls();
    return std::count(calls.begin(), calls.end(), std::string("capture 1 900x675"));
  };
  request(peer, MsgType::windowPeek, R"({"id": 1, "width": 900})");
  advance(milliseconds(250));
  ASSERT_EQ(largeTries(), 1);
  // Not every second as a shown one is, and not later than three seconds on.
  for (int again = 2; again <= 3; ++again) {
    advance(milliseconds(2750));
    EXPECT_EQ(largeTries(), again - 1);
    advance(milliseconds(250));
    EXPECT_EQ(largeTries(), again);
  }
}

TEST_F(WindowPicturesTest, AWarmUpRetakesOnlyPicturesOlderThanAMinuteOrOfAnotherWidth) {
  showScene({{1, kRed}, {2, kGreen}, {3, kBlue}, {4, kRed}, {5, kGreen}}, 1);
  const MonoTime firstChange = clock->now();
  workspace->emit({WorkspaceEvent::Kind::desktopChanged, 0});
  advance(milliseconds(1500));
  auto& thumbs = Peer::thumbs(*service);
  ASSERT_EQ(thumbs.size(), 4u);
  // The next warm-up runs as long after its change as this one did.
  const Duration delay = thumbs.at(1).at - firstChange;
  advance(seconds(5));
  const MonoTime warmAt = clock->now() + delay;
  thumbs.at(1).at = warmAt - seconds(60);                    // a minute old: kept
  thumbs.at(2).at = warmAt - seconds(60) - milliseconds(1);  // older: taken again
  thumbs.at(3).asked = 800;                                  // another width: taken again
  const auto before = capture->calls().size();

  workspace->emit({WorkspaceEvent::Kind::desktopChanged, 0});
  advance(milliseconds(1500));
  const auto calls = capture->calls();
  // Window 5 had none: four at most were taken the first time.
  EXPECT_EQ(
      std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
      (std::vector<std::string>{"capture 2 560x420", "capture 3 560x420", "capture 5 560x420"}));
}

}  // namespace
}  // namespace tessaranth::test
