// Window pictures end to end, against openbox: the windows service with the real window capture
// and window streams sends a subscribed peer pictures of a helper process's windows in their own
// colours, and a new picture when a window in view is painted anew.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x11_displays.h"
#include "platform/x_desktop_layer.h"
#include "platform/x_window_capture.h"
#include "services/windows_service.h"
#include "stream/captured_window_stream.h"
#include "support/jpeg_colour.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

constexpr std::uint32_t kRed = 0xff0000;
constexpr std::uint32_t kGreen = 0x00ff00;
constexpr std::uint32_t kBlue = 0x0000ff;

// Throws when the display can't be opened, because gtest's ASSERT macros only work in functions
// that return void. A throw during SetUp fails the test with the failure's own message.
std::shared_ptr<XConnection> connect(const std::string& display) {
  auto opened = XConnection::open(display);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error(failure->message());
  }
  return std::shared_ptr<XConnection>(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
}

class WindowPicturesWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer = wmDesktopLayer();
    workspace = wmWorkspace(layer, apps.path());
    // The workspace has to report a running window manager before a desktop is chosen, and both
    // must hold before the service is built on top of them.
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }));
    ASSERT_TRUE(showFirstDesktop(*layer));
    WindowsService::Dependencies deps;
    deps.main = main;
    deps.queue = SerialQueue::make("tessaranth.windows");
    deps.workspace = workspace;
    // The displays object is moved into the lambda, so its separate X connection lives exactly as
    // long as the outputs callback does.
    deps.outputs = [displays = X11Displays(connect(testWmDisplay()))] {
      return displays.outputs();
    };
    // The capture and this queue are both handed to the stream factory before deps is moved into
    // make(), so the service and the streams share the same two objects.
    deps.frames = SerialQueue::make("tessaranth.windows.frames");
    deps.capture = std::make_shared<XWindowCapture>(testWmDisplay());
    deps.streams = capturedWindowStreams(deps.frames, deps.capture);
    service = WindowsService::make(std::move(deps));
  }

  void TearDown() override {
    // Drops this fixture's reference on the queue the service was given as main. The call waits,
    // so this is over before the members below are destroyed.
    main->sync([this] { service.reset(); });
  }

  // The colour of the newest picture of each window the peer got.
  static std::map<std::uint32_t, std::uint32_t> newestColours(const RecordingSession& peer) {
    // Later payloads overwrite earlier ones with the same id, which leaves the newest. Pictures
    // with any flag set are skipped. A JPEG that gives no colour is stored as 0xffffffff, which
    // lies outside the 24-bit colours and so can never equal an expected one.
    std::map<std::uint32_t, std::uint32_t> colours;
    for (const auto& payload : peer.sentOf(MsgType::windowThumb)) {
      const WindowThumb thumb = WindowsMsg::parseThumb(payload);
      if (thumb.flags != 0) continue;
      colours[thumb.id] = jpegMiddleColour(thumb.jpeg).value_or(0xffffffff);
    }
    return colours;
  }

  // Declared first and therefore destroyed last: the lock outlasts the workspace, layer and
  // service that use the display.
  WmDisplayLock lock_;
  TempFolder apps{"window-pictures-apps"};
  std::shared_ptr<SerialQueue> main = SerialQueue::make("tessaranth.test-main");
  std::shared_ptr<XDesktopLayer> layer;
  std::shared_ptr<DesktopWorkspace> workspace;
  std::shared_ptr<WindowsService> service;
};

TEST_F(WindowPicturesWmTest, APeerSeesWindowsInTheirColoursAndARepaintedOneAnew) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const std::uint32_t red = helper.newWindow("title=Red colour=ff0000 size=320x240 at=40,60");
  const std::uint32_t blue = helper.newWindow("title=Blue colour=0000ff size=300x200 at=420,60");

  auto peer = RecordingSession::make();
  // The lambda holds the peer by value, so the session stays alive until the queue has run it.
  main->async(
      [this, peer] { service->handle(peer, MsgType::windowsSubscribe, JsonValue::object()); });
  std::map<std::uint32_t, std::uint32_t> colours;
  // Each try rebuilds the map from everything sent so far and passes once both ids are in it, in
  // whichever order the pictures came.
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    colours = newestColours(*peer);
    return colours.count(red) && colours.count(blue);
  })) << "pictures of "
      << colours.size() << " of the two windows";
  EXPECT_EQ(colours.at(red), kRed);
  EXPECT_EQ(colours.at(blue), kBlue);
  for (const auto& payload : peer->sentOf(MsgType::windowThumb)) {
    const WindowThumb thumb = WindowsMsg::parseThumb(payload);
    // Never finer than the window: a picture is at most the window's own size.
    if (thumb.id == red) {
      EXPECT_EQ(thumb.width, 320);
      EXPECT_EQ(thumb.height, 240);
    }
  }

  helper.command("set " + std::to_string(blue) + " colour=00ff00");
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    colours = newestColours(*peer);
    // at() relies on blue's first picture still being in the peer's record; the newer green one
    // then replaces it in the map.
    return colours.at(blue) == kGreen;
  })) << "no green picture";
  EXPECT_EQ(colours.at(red), kRed);
}

}  // namespace
}  // namespace tessaranth::test
