// The workspace on the desktop layer, against openbox and apps that helper processes play: who
// each is by its desktop entry, which one is in front, and their coming and going.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x_desktop_layer.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using Kind = WorkspaceEvent::Kind;

class DesktopWorkspaceWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entry("org.example.Alpha", "Name=Alpha App\nStartupWMClass=AlphaClass\nExec=alpha\n");
    entry("beta", "Name=Beta App\nExec=beta\n");
    entry("helper", std::string("Name=Window Helper\nExec=") + TESSARANTH_TEST_WINDOWS + " %U\n");
    layer = wmDesktopLayer();
    workspace = wmWorkspace(layer, apps.path());
    workspace->observe(*events, [this](const WorkspaceEvent& event) {
      std::lock_guard lock(mutex);
      seen.push_back(event);
    });
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }));
  }

  // Events already queued still run after the workspace ends, and they write into `seen`: the
  // queue is drained before the fixture's members go.
  void TearDown() override {
    workspace.reset();
    events->sync([] {});
  }

  void entry(const std::string& id, const std::string& keys) const {
    apps.write(id + ".desktop", "[Desktop Entry]\nType=Application\n" + keys);
  }

  // The app of `pid` once `done` holds for it; nullopt when it never does.
  std::optional<WorkspaceApp> waitForApp(pid_t pid,
                                         const std::function<bool(const WorkspaceApp&)>& done) {
    std::optional<WorkspaceApp> found;
    XWindowProbe::waitFor([&] {
      // Held: a refresh may publish the next snapshot meanwhile.
      const auto snapshot = workspace->snapshot();
      const auto* app = snapshot->app(static_cast<std::int32_t>(pid));
      if (app && done(*app)) found = *app;
      return found.has_value();
    });
    return found;
  }

  bool waitForEvent(Kind kind, pid_t pid) {
    return XWindowProbe::waitFor([&] {
      std::lock_guard lock(mutex);
      return std::count(seen.begin(), seen.end(),
                        WorkspaceEvent{kind, static_cast<std::int32_t>(pid)}) > 0;
    });
  }

  WmDisplayLock lock_;
  TempFolder apps{"workspace-apps"};
  std::shared_ptr<SerialQueue> events = SerialQueue::make("tessaranth.test-events");
  std::shared_ptr<XDesktopLayer> layer;
  std::shared_ptr<DesktopWorkspace> workspace;
  std::mutex mutex;
  std::vector<WorkspaceEvent> seen;
};

TEST_F(DesktopWorkspaceWmTest, AppsAreTheirProcessesKnownByTheirEntries) {
  TestWindowsProcess alpha(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess beta(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess gamma(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess quiet(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  alpha.newWindow("class=alpha,AlphaClass");
  alpha.newWindow("class=alpha,AlphaClass type=dialog");
  // Without _NET_WM_PID, as openbox's own xmessage window: X-Resource names the process.
  const auto betaWindow = beta.newWindow("pid=none class=beta,Beta");
  const auto gammaWindow = gamma.newWindow("class=gamma,Gamma");
  quiet.newWindow("class=quiet,Quiet state=skip_taskbar");

  struct Case {
    const char* what;
    pid_t pid;
    std::string bundleId;
    std::string name;
    bool regular;
    std::size_t windows;
  };
  for (const Case& c : std::vector<Case>{
           {"by StartupWMClass", alpha.pid(), "org.example.Alpha", "Alpha App", true, 2},
           {"by id, with a pid from X-Resource", beta.pid(), "beta", "Beta App", true, 1},
           {"by the program of Exec", gamma.pid(), "helper", "Window Helper", true, 1},
           {"off the taskbar only", quiet.pid(), "helper", "Window Helper", false, 1},
       }) {
    const auto app =
        waitForApp(c.pid, [&](const WorkspaceApp& a) { return a.windows.size() == c.windows; });
    ASSERT_TRUE(app) << c.what;
    EXPECT_EQ(app->identity.bundleId, c.bundleId) << c.what;
    EXPECT_EQ(app->identity.name, c.name) << c.what;
    EXPECT_EQ(app->identity.path, (apps / (c.bundleId + ".desktop")).string()) << c.what;
    EXPECT_EQ(app->regular, c.regular) << c.what;
    EXPECT_EQ(app->executable, std::filesystem::canonical(TESSARANTH_TEST_WINDOWS).string())
        << c.what;
    EXPECT_GT(app->startTime, 0u) << c.what;
    EXPECT_TRUE(waitForEvent(Kind::launched, c.pid)) << c.what;
  }
  // The front app follows activation.
  ASSERT_TRUE(layer->activate(betaWindow));
  EXPECT_TRUE(XWindowProbe::waitFor(
      [&] { return workspace->snapshot()->front == static_cast<std::int32_t>(beta.pid()); }));
  EXPECT_TRUE(waitForEvent(Kind::activated, beta.pid()));

  // A process whose last window goes has terminated.
  gamma.command("destroy " + std::to_string(gammaWindow));
  EXPECT_TRUE(waitForEvent(Kind::terminated, gamma.pid()));
  EXPECT_EQ(workspace->snapshot()->app(static_cast<std::int32_t>(gamma.pid())), nullptr);
}

}  // namespace
}  // namespace tessaranth::test
