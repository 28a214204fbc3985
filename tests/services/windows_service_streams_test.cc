// Window streams in the windows service, in virtual time over fake window streams and a fake
// capture: which windows stream and at which shape, what their pictures, stops and failed starts
// do, and the large streams of peeked windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "services/windows_service_rig.h"

namespace tessaranth::test {
namespace {

using Peer = WindowsServicePeer;
using Where = SceneWindow::Where;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kBlue = 0x0000ff;

std::vector<SceneWindow> inView(std::uint32_t count, int width = 800, int height = 600) {
  std::vector<SceneWindow> scene;
  for (std::uint32_t id = 1; id <= count; ++id) scene.push_back({id, kRed, width, height});
  return scene;
}

// The capture's calls for `window`.
int capturesOf(const FakeWindowCapture& capture, std::uint32_t window) {
  const std::string prefix = "capture " + std::to_string(window) + " ";
  const auto calls = capture.calls();
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) {
    return call.rfind(prefix, 0) == 0;
  }));
}

class WindowStreamsTest : public WindowsServiceRig {
 protected:
  void SetUp() override {
    withCapture = true;
    withStreams = true;
    WindowsServiceRig::SetUp();
  }
  FakeWindowStream& made(std::size_t index) {
    return static_cast<FakeWindowStream&>(*streamLog->made.at(index));
  }
};

TEST_F(WindowStreamsTest, TwelveOfThirteenVisibleWindowsStreamAndTheLastIsCapturedOnce) {
  showScene(inView(13), 1);
  subscribe(peer);
  std::vector<std::string> expected;
  for (int id = 1; id <= 12; ++id) {
    expected.push_back("make " + std::to_string(id) + (id == 1 ? " 560x420@1" : " 560x420@2.5"));
    expected.push_back("start " + std::to_string(id));
  }
  EXPECT_EQ(streamLog->calls, expected);

  advance(seconds(30));
  EXPECT_EQ(capture->calls(), (std::vector<std::string>{"capture 13 560x420"}));
  EXPECT_EQ(streamLog->calls.size(), expected.size()) << "no stream started, reshaped or stopped";
  auto sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, 13u);

  // A streamed picture goes out like a captured one, under the next number.
  ASSERT_TRUE(made(0).deliver(kBlue));
  pump();
  sent = pictures(*peer);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].id, 1u);
  EXPECT_EQ(sent[1].seq, 2u);
  EXPECT_EQ(sent[1].width, 560);
  EXPECT_EQ(sent[1].height, 420);
  EXPECT_EQ(sent[1].flags, 0);
  EXPECT_EQ(Peer::stats(*service).frames, 1);
}

TEST_F(WindowStreamsTest, FocusMovingReshapesBothStreams) {
  showScene(inView(2), 1);
  subscribe(peer);
  streamLog->calls.clear();
  showScene(inView(2), 2);
  workspace->emit({WorkspaceEvent::Kind::activated, kEditorPid});
  advance(milliseconds(500));
  EXPECT_EQ(streamLog->calls,
            (std::vector<std::string>{"update 2 560x420@1", "update 1 560x420@2.5"}));
}

TEST_F(WindowStreamsTest, AWiderSubscriberReshapesEveryStream) {
  showScene(inView(2, 1600, 1200), 1);
  subscribe(peer);
  streamLog->calls.clear();
  auto wide = RecordingSession::make("session-2", "10.0.0.2:1");
  subscribe(wide, R"({"width": 800})");
  EXPECT_EQ(streamLog->calls,
            (std::vector<std::string>{"update 1 800x600@1", "update 2 800x600@2.5"}));

  // Its pictures are now larger, and still count as made for the width it started with.
  ASSERT_TRUE(made(0).deliver(kBlue));
  advance(milliseconds(250));
  for (const auto* to : {peer.get(), wide.get()}) {
    const auto sent = pictures(*to);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].width, 800);
    EXPECT_EQ(sent[0].height, 600);
  }
  EXPECT_EQ(Peer::thumbs(*service).at(1).asked, 560);
}

TEST_F(WindowStreamsTest, AStreamThatCannotStartGivesWayToCapturesForGood) {
  showScene(inView(2), 1);
  streamLog->startError = WindowCaptureError{WindowCaptureError::Kind::failed, "cannot watch"};
  // Pictures taken for a desktop change: the next ones are not due for seconds.
  workspace->emit({WorkspaceEvent::Kind::desktopChanged, 0});
  advance(milliseconds(1500));
  ASSERT_EQ(capture->captures(), 2);

  ::testing::internal::CaptureStderr();
  subscribe(peer);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "[host] windows: no stream of 1 (cannot watch); pictures instead\n"), 1u)
      << log;
  EXPECT_EQ(Peer::noStream(*service), (std::set<std::uint32_t>{1, 2}));
  EXPECT_TRUE(Peer::streams(*service).empty());
  EXPECT_EQ(Peer::due(*service).at(1), clock->now());
  EXPECT_EQ(Peer::due(*service).at(2), clock->now());

  // Single captures take over at once.
  advance(milliseconds(250));
  EXPECT_EQ(capturesOf(*capture, 1), 2);
  EXPECT_EQ(capturesOf(*capture, 2), 2);
  // Later builds start no stream, and the windows are captured on the schedule: the focused one
  // every 2 s, the other every 4 s.
  streamLog->startError.reset();
  const std::size_t made = streamLog->made.size();
  advance(seconds(8));
  EXPECT_EQ(streamLog->made.size(), made);
  EXPECT_EQ(capturesOf(*capture, 1), 6);
  EXPECT_EQ(capturesOf(*capture, 2), 4);
}

TEST_F(WindowStreamsTest, AStreamThePlatformEndsBringsARefreshWithin300Ms) {
  showScene(inView(1), 1);
  subscribe(peer);
  advance(seconds(2));
  snapshots.clear();
  streamLog->calls.clear();

  ::testing::internal::CaptureStderr();
  made(0).stoppedOnItsOwn({WindowCaptureError::Kind::notViewable, "not shown"});
  pump();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "[host] windows: stream of 1 stopped (not shown)\n"), 1u) << log;
  EXPECT_TRUE(Peer::streams(*service).empty());

  const MonoTime stopped = clock->now();
  advance(milliseconds(600));
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_GE(secondsSince(stopped, snapshots[0]), 0.3);
  EXPECT_LT(secondsSince(stopped, snapshots[0]), 0.3 + 0.25);
  // The window is still in view: a new stream.
  EXPECT_EQ(streamLog->calls, (std::vector<std::string>{"make 1 560x420@1", "start 1"}));
}

TEST_F(WindowStreamsTest, TwoPeekersShareOneLargeStreamForTheWiderOne) {
  showScene({{1, kRed, 1800, 1000}}, 1);
  // Listed before the other peer.
  auto second = RecordingSession::make("session-0", "10.0.0.2:1");
  subscribe(peer);
  subscribe(second);
  streamLog->calls.clear();
  request(second, MsgType::windowPeek, R"({"id": 1, "width": 1600})");
  request(peer, MsgType::windowPeek, R"({"id": 1, "width": 800})");
  EXPECT_EQ(streamLog->calls, (std::vector<std::string>{"make 1 1600x889@1", "start 1"}));
  ASSERT_EQ(Peer::peekStreams(*service).size(), 1u);

  // Its pictures are both peers' large pictures; no single large capture runs meanwhile.
  auto& large = static_cast<FakeWindowStream&>(*Peer::peekStreams(*service).at(1));
  ASSERT_TRUE(large.deliver(kBlue));
  advance(seconds(3));
  EXPECT_EQ(capture->captures(), 0);
  for (const auto* to : {peer.get(), second.get()}) {
    const auto sent = pictures(*to);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, WindowsMsg::kThumbPeek);
    EXPECT_EQ(sent[0].width, 1600);
    EXPECT_EQ(sent[0].height, 889);
  }
  EXPECT_EQ(Peer::peeks(*service).at(1).asked, 1600);

  // The wider peeker closes its picture: the stream shrinks. The other leaves: it stops, and a
  // picture it was still taking is dropped.
  const auto lateFrame = large.onFrame;
  streamLog->calls.clear();
  request(second, MsgType::windowPeek, R"({"id": 0})");
  service->remove(*peer);
  pump();
  EXPECT_EQ(streamLog->calls, (std::vector<std::string>{"update 1 800x444@1", "stop 1"}));
  EXPECT_TRUE(Peer::peekStreams(*service).empty());
  EXPECT_EQ(Peer::streams(*service).size(), 1u) << "the grid stream stays for the other peer";
  const auto frames = Peer::stats(*service).frames;
  const std::uint32_t held = Peer::peeks(*service).at(1).seq;
  lateFrame(7, FakeWindowCapture::solid(800, 444, kRed));
  pump();
  EXPECT_EQ(Peer::stats(*service).frames, frames);
  EXPECT_EQ(Peer::peeks(*service).at(1).seq, held);
}

TEST_F(WindowStreamsTest, AWindowOnAnotherDesktopIsPeekedByCaptures) {
  showScene({{1, kRed, 800, 600}, {2, kBlue, 800, 600, Where::elsewhere}}, 1);
  subscribe(peer);
  advance(milliseconds(250));
  const int before = capturesOf(*capture, 2);
  request(peer, MsgType::windowPeek, R"({"id": 2})");
  advance(seconds(3));
  EXPECT_TRUE(Peer::peekStreams(*service).empty());
  EXPECT_EQ(capturesOf(*capture, 2) - before, 3) << "at once, then every second";
  const auto sent = pictures(*peer);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().id, 2u);
  EXPECT_EQ(sent.back().flags, WindowsMsg::kThumbPeek);
}

TEST_F(WindowStreamsTest, WithoutSubscribersNoStreamRuns) {
  showScene(inView(3), 1);
  subscribe(peer);
  ASSERT_EQ(Peer::streams(*service).size(), 3u);
  streamLog->calls.clear();
  request(peer, MsgType::windowsUnsubscribe, "{}");
  EXPECT_EQ(streamLog->calls, (std::vector<std::string>{"stop 1", "stop 2", "stop 3"}));
  EXPECT_TRUE(Peer::streams(*service).empty());
  // A warm-up build after a desktop change starts none either.
  workspace->emit({WorkspaceEvent::Kind::desktopChanged, 0});
  advance(seconds(2));
  EXPECT_EQ(streamLog->calls.size(), 3u);
}

}  // namespace
}  // namespace tessaranth::test
