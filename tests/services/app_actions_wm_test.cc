// The app actions against openbox, on apps that helper processes play, with the real workspace,
// desktop layer, input injector and launcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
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
#include "platform/xtest_event_sink.h"
#include "services/app_actions.h"
#include "support/recording_session.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/wm_workspace.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// The encoded reply a test expects. logged is fixed at false, as no-input mode is off in this
// fixture.
Bytes result(const std::string& op, const std::string& name, bool ok,
             std::optional<std::string> message = {}) {
  return AppsMsg::result(AppResult{op, name, ok, false, std::move(message)});
}

// Carries a pid alone, so the workspace must already list the process; that is why tests call
// waitForApp() first.
AppRequest byPid(pid_t pid) {
  AppRequest r;
  r.pid = static_cast<std::int32_t>(pid);
  return r;
}

// Requests run on a real main queue while the test thread waits in act() for the reply. What X or
// openbox changes in its own time is polled with waitFor(), because the actions see apps and the
// front app only through the workspace's snapshot.
class AppActionsWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper processes that tests start run this same binary, and this entry is where the name
    // Helper in the replies comes from.
    apps.write("helper.desktop", std::string("[Desktop Entry]\nType=Application\nName=Helper\n") +
                                     "Exec=" + TESSARANTH_TEST_WINDOWS + "\n");
    // Started the way a desktop starts an app: no input, so it must stay by itself.
    apps.write("org.example.Opened.desktop",
               std::string("[Desktop Entry]\nType=Application\nName=Opened App\n") +
                   "Exec=" + TESSARANTH_TEST_WINDOWS + " --display " + testWmDisplay() +
                   " --stay \"new title=Opened class=opened,Opened\"\n");
    apps.write("org.example.Console.desktop",
               "[Desktop Entry]\nType=Application\nName=Console Tool\nExec=console-tool\n"
               "Terminal=true\n");

    layer = wmDesktopLayer();
    workspace = wmWorkspace(layer, apps.path());
    // A fatal failure here ends SetUp(), and gtest then skips the test body, so no test runs with
    // actions unset.
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }));

    // The injector's sink gets a connection of its own. Each step yields either the object or the
    // reason it is unavailable, and ownership moves on: the connection into the sink, the sink
    // into the injector.
    auto connection = XConnection::open(testWmDisplay());
    if (auto* failure = std::get_if<XUnavailable>(&connection)) {
      throw std::runtime_error(failure->message());
    }
    auto sink =
        XTestEventSink::create(std::move(std::get<std::unique_ptr<XConnection>>(connection)));
    if (auto* failure = std::get_if<XUnavailable>(&sink)) {
      throw std::runtime_error(failure->message());
    }
    input = InputInjector::make(std::move(std::get<std::unique_ptr<XTestEventSink>>(sink)));

    // By position, the two empty functions are the raiser and the refresh; no test here sends a
    // raise request. The last one answers false, so input is really sent.
    AppActions::Dependencies deps{
        main,
        SerialQueue::make("tessaranth.apps"),
        workspace,
        input,
        AppEntryLookup(ApplicationFolders({apps.path()}), {}),
        [this](const std::vector<std::string>& arguments, const DetachedOptions& options) {
          {
            // Held only for the append, which can meet launchCount() on the test thread; the
            // process is started outside the lock.
            std::lock_guard lock(mutex);
            launches.push_back(arguments);
          }
          return launchDetached(arguments, options);
        },
        {},
        {},
        [] { return false; },
    };
    actions = AppActions::make(std::move(deps));
  }

  void TearDown() override {
    // Lists only processes that an open request started. They were told to stay and no
    // TestWindowsProcess owns them, so without this they would outlive the test.
    for (auto pid : started) ::kill(pid, SIGTERM);
  }

  // The reply to one request, made on the main queue as the apps service makes it.
  Bytes act(MsgType type, AppRequest request) {
    // Without this, a second act() in a test would be satisfied at once by the earlier reply and
    // return that one.
    session->clearSent();
    // The request is captured by value because the work may still be queued when act() gives up
    // after 10 s and throws.
    main->async([this, type, request] { actions->act(session, type, request); });
    if (!session->waitForSent(1, std::chrono::milliseconds(10000))) {
      throw std::runtime_error("no reply");
    }
    // What the action does after its reply (the follow) runs in the same work item.
    main->sync([] {});
    return session->sentOf(MsgType::appResult).at(0);
  }

  // The helper's app once the workspace lists it with `windows` windows.
  void waitForApp(pid_t pid, std::size_t windows) {
    // A window just made may not be listed yet, so a fresh snapshot is taken on each try. The
    // count must match exactly. A timeout fails the test but returns only from this helper, not
    // from the calling test.
    ASSERT_TRUE(XWindowProbe::waitFor([&] {
      const auto snapshot = workspace->snapshot();
      const auto* app = snapshot->app(static_cast<std::int32_t>(pid));
      return app && app->windows.size() == windows;
    }));
  }

  void bringForward(std::uint32_t window, pid_t pid) {
    // This only asks the window manager. The actions judge the front app by the snapshot, so the
    // snapshot is what has to be waited for.
    ASSERT_TRUE(layer->activate(window));
    ASSERT_TRUE(XWindowProbe::waitFor(
        [&] { return workspace->snapshot()->front == static_cast<std::int32_t>(pid); }));
  }

  std::size_t launchCount() {
    std::lock_guard lock(mutex);
    return launches.size();
  }

  // Declared first, so it is taken before the other members are made and released after they are
  // gone.
  WmDisplayLock lock_;
  TempFolder apps{"app-actions-apps"};
  std::shared_ptr<SerialQueue> main = SerialQueue::make("tessaranth.main");
  std::shared_ptr<XDesktopLayer> layer;
  std::shared_ptr<DesktopWorkspace> workspace;
  std::shared_ptr<InputInjector> input;
  std::shared_ptr<AppActions> actions;
  std::shared_ptr<RecordingSession> session = RecordingSession::make();
  std::mutex mutex;
  std::vector<std::vector<std::string>> launches;
  std::vector<pid_t> started;
};

TEST_F(AppActionsWmTest, ActivateBringsTheAppForwardAndHideIconifiesItsWindows) {
  TestWindowsProcess first(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess second(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto a = first.newWindow("title=A1");
  const auto b = first.newWindow("title=A2");
  const auto other = second.newWindow("title=B");
  waitForApp(first.pid(), 2);
  waitForApp(second.pid(), 1);
  // Puts the other app in front; otherwise the activate below would have nothing to change.
  bringForward(other, second.pid());

  EXPECT_EQ(act(MsgType::appActivate, byPid(first.pid())), result("activate", "Helper", true));
  // Needs no polling: activate replies ok only once the snapshot shows the app in front.
  EXPECT_EQ(workspace->snapshot()->front, static_cast<std::int32_t>(first.pid()));

  EXPECT_EQ(act(MsgType::appHide, byPid(first.pid())), result("hide", "Helper", true));
  for (auto window : {a, b}) {
    // Polling is needed here, since hide replies once the requests are made and openbox iconifies
    // the windows afterwards.
    EXPECT_TRUE(XWindowProbe::waitFor([&] {
      const auto model = layer->model();
      const auto* client = model->client(window);
      return client && client->states.hidden;
    })) << window;
  }
}

TEST_F(AppActionsWmTest, QuitAsksOnlyWindowsThatTakeTheDeleteRequest) {
  TestWindowsProcess polite(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess stubborn(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto asked = polite.newWindow("protocols=delete");
  // An empty list, so the window doesn't take WM_DELETE_WINDOW and quit has nothing it may ask.
  const auto kept = stubborn.newWindow("protocols=");
  waitForApp(polite.pid(), 1);
  waitForApp(stubborn.pid(), 1);

  EXPECT_EQ(act(MsgType::appQuit, byPid(polite.pid())), result("quit", "Helper", true));
  // The ok reply only says that the window was asked; the helper's own line shows that the request
  // arrived, and at the right window.
  EXPECT_TRUE(polite.waitForLine("delete " + std::to_string(asked)));

  EXPECT_EQ(act(MsgType::appQuit, byPid(stubborn.pid())),
            result("quit", "Helper", false,
                   "Helper didn't quit. It may be busy, or asking you something."));
  // Nothing was sent that a window manager would answer by killing the client.
  XWindowProbe probe(testWmDisplay());
  probe.sync();
  // Signal 0 delivers nothing; kill() returns 0 as long as the pid exists.
  EXPECT_EQ(::kill(stubborn.pid(), 0), 0);
  EXPECT_TRUE(probe.exists(kept));
}

TEST_F(AppActionsWmTest, NewWindowTypesControlNIntoTheApp) {
  TestWindowsProcess helper(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess other(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  const auto window = helper.newWindow("title=Editor");
  const auto behind = other.newWindow("title=Other");
  waitForApp(helper.pid(), 1);
  waitForApp(other.pid(), 1);
  // With another app in front, the action must first bring the helper forward; keys typed before
  // that would go to the other window.
  bringForward(behind, other.pid());

  EXPECT_EQ(act(MsgType::appNewWindow, byPid(helper.pid())), result("newWindow", "Helper", true));
  // The N key (X key code 57) with Control (state 4) held.
  EXPECT_TRUE(helper.waitForLine("key " + std::to_string(window) + " 57 4"));
}

TEST_F(AppActionsWmTest, OpenStartsOnlyEntriesOfTheApplicationsFolders) {
  AppRequest opened;
  opened.bundleId = "org.example.Opened";
  EXPECT_EQ(act(MsgType::appOpen, opened), result("open", "Opened App", true));
  ASSERT_EQ(session->appFollows().size(), 1u);
  // The follow is where this test learns the started process's pid. It is noted for TearDown() at
  // once, before a later check can end the test.
  const auto pid = session->appFollows()[0].app;
  started.push_back(pid);
  EXPECT_EQ(session->appFollows()[0].wait, 4s);
  // Its window appears under the pid that the stream follows.
  EXPECT_TRUE(XWindowProbe::waitFor([&] {
    const auto model = layer->model();
    return std::any_of(model->clients.begin(), model->clients.end(),
                       [&](const DesktopClient& c) { return c.pid == pid && c.title == "Opened"; });
  }));

  // A terminal app with no terminal emulator on PATH.
  TempFolder emptyPath{"no-terminal"};
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", emptyPath.path().c_str(), 1);
  AppRequest console;
  console.bundleId = "org.example.Console";
  // act() returns only with the reply, so the search for an emulator is over when PATH is put
  // back.
  const auto consoleReply = act(MsgType::appOpen, console);
  ::setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(consoleReply, result("open", "Console Tool", false,
                                 "Couldn't open Console Tool: no terminal emulator"));

  // A valid entry outside the applications folders, such as a file a peer sent, is never run.
  TempFolder elsewhere{"sent-files"};
  elsewhere.write("evil.desktop", "[Desktop Entry]\nType=Application\nName=Evil\nExec=touch " +
                                      (elsewhere / "ran").string() + "\n");
  AppRequest evil;
  // The path leads to a real, well-formed entry, so the refusal can only come from where it lies.
  // The reply says "The app" because the entry's own Name isn't used.
  evil.path = (elsewhere / "evil.desktop").string();
  EXPECT_EQ(act(MsgType::appOpen, evil),
            result("open", "The app", false, "The app isn't on this computer any more."));
  // The one launch is Opened App's; neither the console tool nor the entry outside the folders
  // reached the launcher.
  EXPECT_EQ(launchCount(), 1u);
}

}  // namespace
}  // namespace tessaranth::test
