// The viewer side as the running program composes it, offscreen: the main window's other
// computers, the status menu's rows, Ctrl+K and the connect window, a pairing link that a second
// start hands over on the instance socket, and the viewer's debug pipe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/instance_channel.h"
#include "app/viewer_side.h"
#include "base/main_queue.h"
#include "support/captured_stderr.h"
#include "support/temp_folder.h"
#include "support/ui/fake_host_ui.h"
#include "ui/app_updater.h"
#include "ui/connect_window.h"
#include "ui/main_window.h"
#include "ui/menu_actions.h"
#include "ui/status_item.h"
#include "viewerwindow/qt_viewer_windows.h"

namespace tessaranth::test {
namespace {

using ui::testing::FakeHostUi;

const std::string kHostId = "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a";

std::vector<QString> titlesOf(const QMenu& menu) {
  std::vector<QString> titles;
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator()) titles.push_back(action->text());
  }
  return titles;
}

// The viewer side over a support folder of its own, with the program's variables for a
// developer instance and a debug pipe in that folder.
class ViewerCompositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lines under test go to standard error only when verbose (read once per process, so
    // before anything logs); it is taken back afterwards, so programs that other tests start
    // never inherit it.
    ::setenv("TESSARANTH_VERBOSE", "1", 1);
    ::setenv("TESSARANTH_HOME", home.path().c_str(), 1);
    ::setenv("TESSARANTH_VIEWER_CMDS", pipe.c_str(), 1);
    SecretStore::Options keyring;
    keyring.log = [](const std::string&) {};
    side = std::make_unique<ViewerSide>(ViewerSide::Parts{
        main, PairingStore::create(home / "host", *main), std::make_shared<HostState>(),
        SecretStore::start(std::move(keyring)), nullptr, nullptr, nullptr});
  }
  void TearDown() override {
    side.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ::unsetenv("TESSARANTH_HOME");
    ::unsetenv("TESSARANTH_VIEWER_CMDS");
    ::unsetenv("TESSARANTH_VERBOSE");
  }

  // Runs the main queue and Qt's events until `done` holds (real time: sockets, the keyring).
  bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      main->runFor(std::chrono::milliseconds(5));
      QApplication::processEvents();
    }
    return done();
  }

  TempFolder home;
  std::string pipe = (home / "viewer-cmds").string();
  std::shared_ptr<MainQueue> main = std::make_shared<MainQueue>();
  std::unique_ptr<ViewerSide> side;
};

TEST_F(ViewerCompositionTest, TheWindowsAndMenusShowTheViewerSide) {
  ViewerHost studio;
  studio.id = kHostId;
  studio.name = "Studio";
  studio.port = 52701;
  studio.pairedAt = main->clock().wallNow();
  side->controller().store()->add(studio, Bytes(32, 7));
  ASSERT_TRUE(eventually([&] { return side->state().hosts->size() == 1; }));

  FakeHostUi host;
  host.finishSetup();
  ui::MainWindowNav nav;
  ui::MainWindow::Options options;
  options.viewer = side.get();
  ui::MainWindow window(host, nav, std::move(options));
  window.resize(1000, 900);
  window.show();
  QApplication::processEvents();
  const auto columns = window.shownColumns();
  bool others = false;
  for (const auto& column : columns) {
    others |= std::count(column.begin(), column.end(), ui::Section::otherComputers) > 0;
  }
  EXPECT_TRUE(others);
  EXPECT_NE(window.block(ui::Section::otherComputers), nullptr);

  // Status rows 10 and 11: connecting, and the stored computer.
  ui::AppUpdater updater;
  ui::StatusItem item(host, updater, side.get());
  host.queue->runUntilIdle();
  const std::vector<QString> rows = titlesOf(item.menu());
  EXPECT_EQ(std::count(rows.begin(), rows.end(), QStringLiteral("Connect to a Computer…")), 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), QStringLiteral("    Studio")), 1);

  // Ctrl+K brings the connect window.
  ui::MenuActions menus(host, side.get());
  menus.install(window);
  QAction& connect = menus.action(ui::MenuActions::Item::connectComputer);
  EXPECT_EQ(connect.shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
  connect.trigger();
  ui::ConnectWindow* connectWindow = side->windows().connectWindow();
  ASSERT_NE(connectWindow, nullptr);
  EXPECT_TRUE(eventually([&] { return connectWindow->isVisible(); }));
  // Made centred on the screen.
  const QPoint offset = connectWindow->frameGeometry().center() -
                        QGuiApplication::primaryScreen()->availableGeometry().center();
  // (QRect's centre rounds down: a pixel either way.)
  EXPECT_LE(std::abs(offset.x()), 2);
  EXPECT_LE(std::abs(offset.y()), 2);

  // The quit closes it with every viewer window.
  side->controller().closeAll();
  EXPECT_TRUE(eventually([&] { return !connectWindow->isVisible(); }));
  window.hide();
}

// A second start hands a pairing link over the instance socket; it lands in the connect
// window's link field.
TEST_F(ViewerCompositionTest, APairingLinkFromASecondStartFillsTheLinkField) {
  const std::string link = "tessaranth://pair?id=" + kHostId + "&c=7K3MQ9XZ&a=192.0.2.10";
  InstanceChannel::Options channelOptions;
  channelOptions.folder = home / "instance";
  channelOptions.uid = ::getuid();
  std::filesystem::create_directories(channelOptions.folder);
  std::filesystem::permissions(channelOptions.folder, std::filesystem::perms::owner_all);
  InstanceChannel::Events events;
  events.onUrl = [this](const std::string& url) { side->handle(url); };
  const auto running =
      InstanceChannel::claim(*main, InstanceRequest::reopen(), std::move(events), channelOptions);
  ASSERT_EQ(running.role, InstanceChannel::Role::listening);
  const auto second = InstanceChannel::claim(*main, InstanceRequest::url(link), {}, channelOptions);
  EXPECT_EQ(second.role, InstanceChannel::Role::forwarded);
  ASSERT_TRUE(eventually([&] {
    auto* window = side->windows().connectWindow();
    return window && window->link() == link;
  }));
  EXPECT_FALSE(side->state().prefill->has_value());
}

// The viewer's debug pipe hands its lines to the debug commands: "nearby" answers with its list,
// and a window command with no window open says so.
TEST_F(ViewerCompositionTest, PipeLinesRunTheDebugCommands) {
  side->controller().start();
  ASSERT_TRUE(std::filesystem::is_fifo(pipe));
  // Every thread's lines, until both pipe lines have been read and answered.
  std::string text;
  {
    CapturedStderr captured;
    std::ofstream(pipe) << "nearby\nclick\n";
    eventually([&] {
      main->runFor(std::chrono::milliseconds(20));
      text = captured.text();
      return text.find("viewer debug: no viewer window") != std::string::npos &&
             text.find("viewer debug: nearby [") != std::string::npos;
    });
  }
  EXPECT_NE(text.find("[host] viewer debug: nearby ["), std::string::npos) << text;
  EXPECT_NE(text.find("[host] viewer debug: no viewer window for click\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tessaranth::test
