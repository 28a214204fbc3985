// The apps service on an X server without a window manager: nothing runs as an app, and a
// subscribed peer learns exactly that.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x_desktop_layer.h"
#include "services/apps_service.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

TEST(AppsServiceX11Test, WithoutAWindowManagerTheListsAreEmpty) {
  auto opened = XDesktopLayer::open(testDisplay(), nullptr);
  // Without an X server the test fails with the layer's own message instead of passing unnoticed.
  if (auto* failure = std::get_if<XUnavailable>(&opened)) {
    throw std::runtime_error(failure->message());
  }
  TempFolder apps("apps-service-x11");
  auto layer = std::get<std::shared_ptr<XDesktopLayer>>(opened);
  // The only application folder is an empty temporary one, so apps installed on the machine cannot
  // change the result.
  auto workspace = std::make_shared<DesktopWorkspace>(
      layer, SerialQueue::make("tessaranth.workspace"),
      DesktopWorkspace::Sources{ProcFolder(),
                                ApplicationFolders({apps.path()}),
                                {},
                                static_cast<std::int32_t>(::getpid())});
  auto main = SerialQueue::make("tessaranth.test-main");
  AppsService::Dependencies deps;
  deps.main = main;
  deps.work = SerialQueue::make("tessaranth.apps");
  deps.workspace = workspace;
  auto service = AppsService::make(std::move(deps));
  auto peer = RecordingSession::make();

  service->request(peer, MsgType::appsSubscribe, bytesOf("{}"));
  // One subscription brings two messages even though there is nothing to list. The whole record is
  // compared, so the order counts as well: the running apps first, then the front app's windows,
  // where "no app" is a pid of 0 with empty names.
  ASSERT_TRUE(peer->waitForSent(2, std::chrono::seconds(10)));
  EXPECT_EQ(
      peer->sent(),
      (std::vector<RecordingSession::Record>{
          {MsgType::appsRunning, bytesOf("[]")},
          {MsgType::appWindows, bytesOf(R"({"bundleId":"","name":"","pid":0,"windows":[]})")}}));
  // Releases the service on its main queue and waits for it, before the local objects it was built
  // with go away.
  main->sync([&] { service.reset(); });
}

}  // namespace
}  // namespace tessaranth::test
