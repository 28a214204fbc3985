// The remote view against this program's real host in process: the host captures the plain test
// server and injects input there through XTest; the view is a window on the window-manager
// server; the two talk over loopback through a real host session and a paired peer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/serial_queue.h"
#include "support/fake_host.h"
#include "support/monitor_pipelines.h"
#include "support/peer_view_session.h"
#include "support/screen_painter.h"
#include "support/stream_test_peer.h"
#include "support/x_test_client.h"
#include "support/x_window_probe.h"
#include "viewer/remote_video.h"
#include "wm_view_rig.h"

namespace tessaranth::ui {
namespace {

using namespace std::chrono_literals;
using testing::WmViewRig;

constexpr std::uint32_t kRed = 0xd02020;
constexpr std::uint32_t kBlue = 0x2020d0;
constexpr int kViewportWidth = 960;
constexpr int kViewportHeight = 540;

using test::PeerViewSession;

// Near `rgb` in each channel: the picture went through 4:2:0 video and back.
bool near(std::uint32_t pixel, std::uint32_t rgb) {
  for (int shift : {0, 8, 16}) {
    const int a = (pixel >> shift) & 0xff;
    const int b = (rgb >> shift) & 0xff;
    if (std::abs(a - b) > 40) return false;
  }
  return true;
}

class RemoteViewWithHostWmTest : public ::testing::Test {
 protected:
  RemoteViewWithHostWmTest()
      : plain(test::testDisplay()),
        host(nullptr, testing::xtestOn(plain)),
        video(RemoteVideo::make(SerialQueue::make("tessaranth.test.main"))),
        viewSession(
            std::make_shared<PeerViewSession>(video, ScreenSize{kViewportWidth, kViewportHeight})),
        rig(viewSession, QSize(800, 450)) {}

  void SetUp() override {
    auto opened = XConnection::open(plain);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<XConnection>>(opened));
    monitor = std::get<std::unique_ptr<XConnection>>(opened)->monitors().at(0);
    painter = std::make_unique<test::ScreenPainter>(plain);
    // Left half red, right half blue.
    painter->fill(0, 0, monitor.width / 2, monitor.height, kRed);
    painter->fill(monitor.width / 2, 0, monitor.width - monitor.width / 2, monitor.height, kBlue);
    // The host draws the pointer into its picture: keep it in a corner, away from the points
    // this test reads (an earlier test may have left it anywhere).
    painter->warpPointer(monitor.x, monitor.y);
    painter->sync();

    host.pipelineFactory = test::monitorPipelines(plain, monitor);

    test::StreamTestPeer::Options options;
    options.clientInfo =
        JsonValue{{"client", "linux"},
                  {"name", "Viewer Window Test"},
                  {"viewport", JsonValue{{"w", kViewportWidth}, {"h", kViewportHeight}}}};
    options.settings = JsonValue{{"video", true}, {"audio", false}, {"resolution", "balanced"}};
    options.keepPictures = false;
    options.readStream = false;
    options.onRecord = [session = viewSession](std::uint8_t type, const Bytes& payload) {
      session->record(type, payload);
    };
    peer = std::make_unique<test::StreamTestPeer>(host, options);
    ASSERT_TRUE(peer->paired());
    // As the host controller does for its live link.
    peer->hostQueue()->sync([&] { peer->session()->claimInput(); });
    viewSession->attach(peer->peer());
    ASSERT_TRUE(rig.ready()) << "the viewer window never became active";
  }

  void TearDown() override {
    viewSession->attach(nullptr);
    peer.reset();
    video->setSink(nullptr);
  }

  // Whether the view sent a record of `type` to the host, while Qt runs.
  bool sends(MsgType type) {
    return testing::settle([&] {
      const auto sent = viewSession->sent();
      return std::find(sent.begin(), sent.end(), type) != sent.end();
    });
  }

  // The viewer window's pixel at a point of the view, as the X server shows it.
  std::optional<std::uint32_t> shown(QPoint at) {
    test::XWindowProbe probe(rig.display);
    const QPoint inWindow = rig.view->mapTo(rig.window.get(), at);
    return probe.pixel(static_cast<std::uint32_t>(rig.window->winId()), inWindow.x(), inWindow.y());
  }

  test::XInputLock inputLock;  // the host posts into the plain server
  std::string plain;
  Monitor monitor;
  std::unique_ptr<test::ScreenPainter> painter;
  test::FakeHost host;
  std::shared_ptr<RemoteVideo> video;
  std::shared_ptr<PeerViewSession> viewSession;
  WmViewRig rig;
  std::unique_ptr<test::StreamTestPeer> peer;
};

TEST_F(RemoteViewWithHostWmTest, TheViewShowsTheHostsScreenAndItsKeysAndClicksReachTheHost) {
  const QRect picture = rig.view->pictureRect();
  const QPoint left(picture.x() + picture.width() / 4, picture.center().y());
  const QPoint right(picture.x() + picture.width() * 3 / 4, picture.center().y());
  EXPECT_TRUE(testing::settle(
      [&] {
        const auto l = shown(left);
        const auto r = shown(right);
        return l && r && near(*l, kRed) && near(*r, kBlue);
      },
      60s))
      << "the host's red and blue halves never showed in the viewer window";

  // A client on the host's screen that holds its keyboard focus and sees the posted input.
  test::XTestClient client(plain);
  client.showFocusedWindow();

  rig.tap(38);  // "a"
  ASSERT_TRUE(sends(MsgType::key));
  EXPECT_TRUE(client.waitFor([](const test::XTestClient::Event& e) {
    return e.kind == test::XTestClient::Event::Kind::keyPress && e.detail == 38;
  })) << "the typed a never reached the host's screen";

  const QPoint centre = rig.view->mapToGlobal(picture.center());
  rig.input->motion(centre.x(), centre.y());
  rig.input->button(1, true);
  rig.input->button(1, false);
  ASSERT_TRUE(sends(MsgType::mouseButton));
  const auto press = client.waitFor([](const test::XTestClient::Event& e) {
    return e.kind == test::XTestClient::Event::Kind::buttonPress && e.detail == 1;
  });
  ASSERT_TRUE(press) << "the click never reached the host's screen";
  EXPECT_NEAR(press->x, monitor.x + monitor.width / 2, monitor.width / 50);
  EXPECT_NEAR(press->y, monitor.y + monitor.height / 2, monitor.height / 50);
}

}  // namespace
}  // namespace tessaranth::ui
