// The bar's host-actions menu against this program's host in the test's process: a chosen action
// crosses a real viewer link and the host posts that action's key chord into the test display.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <chrono>
#include <memory>
#include <optional>

#include "bar_menu.h"
#include "base/serial_queue.h"
#include "session/named_actions.h"
#include "support/fake_network_path_monitor.h"
#include "support/fake_wake_signal.h"
#include "support/in_process_host.h"
#include "support/memory_viewer_keyring.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/x_test_client.h"
#include "viewer/nearby_cache.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_store.h"
#include "viewerwindow/viewer_bar_trailing.h"

namespace tessaranth::test {
namespace {

using ui::testing::menuItem;

using namespace std::chrono_literals;
using Kind = XTestClient::Event::Kind;

TEST(ViewerActionsWithHostTest, AChosenHostActionReachesTheHostAsItsKeyChord) {
  XInputLock lock;
  XClipboardLock clipboard;
  XTestClient client(testDisplay());
  client.showFocusedWindow();

  // The host's own X11 input: XTest and the desktop control, on the test display.
  InProcessHost::Options options;
  options.x11 = true;
  InProcessHost host(options);
  ASSERT_TRUE(host.start());

  // The viewer and the host know each other already: the host lists the viewer with a key, the
  // viewer's store keeps the host with the same key.
  TempFolder folder{"tessaranth-viewer"};
  auto store =
      ViewerStore::create(folder / "support", *host.main, std::make_shared<MemoryViewerKeyring>());
  const PairedDevice device = host.store().addDevice(store->deviceId(), "Test Viewer");
  ViewerHost viewed;
  viewed.id = hex(host.store().hostId());
  viewed.name = "Test Host";
  viewed.port = host.port();
  viewed.addresses = {"127.0.0.1"};
  viewed.lastAddress = "127.0.0.1";
  viewed.os = "linux";
  std::optional<bool> stored;
  store->add(viewed, device.key, [&](bool added) { stored = added; });
  ASSERT_TRUE(host.eventually([&] { return stored.has_value(); }));
  ASSERT_TRUE(*stored);

  FakeNetworkPaths paths;
  FakeWakeSignals wakes;
  auto queue = SerialQueue::make("tessaranth.viewer.link");
  ViewerLink::Dependencies linking;
  linking.main = host.main;
  linking.queue = queue;
  linking.routes = ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey));
  linking.makePathMonitor = paths.factory();
  linking.makeWakeSignal = wakes.factory();
  linking.forcePath = "direct";
  auto link = ViewerLink::make(viewed.id, store, std::make_shared<NearbyCache>(), Bytes(),
                               std::move(linking));

  ViewerSession::Dependencies deps;
  deps.main = host.main;
  deps.link = link;
  deps.video = RemoteVideo::make(host.main);
  deps.audio = RemoteAudio::make(host.main, viewed.name);
  deps.store = store;
  auto session = ViewerSession::make(viewed, std::move(deps));
  {
    ui::ViewerBarTrailing bar(session, {});
    session->start();
    ASSERT_TRUE(host.eventually([&] { return session->state->isOnline(); }, 15s));
    ASSERT_TRUE(host.eventually([&] { return host.controller().active() != nullptr; }));

    // "Search" on a GNOME host: the desktop's run dialog, whatever the table says it is.
    QAction* search = menuItem(bar.actionsMenu(), QStringLiteral("Search"));
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->isEnabled());
    search->trigger();

    // The action leaves through the viewer's session on the main queue: run it while waiting.
    const auto pump = [&] { host.eventually([] { return false; }, 5ms); };
    const NamedActionRow row = namedActionRow(InputAction::spotlight);
    ASSERT_EQ(row.kind, NamedActionRow::Kind::keys);
    const auto press = client.waitFor(
        [&](const XTestClient::Event& e) {
          return e.kind == Kind::keyPress && client.keysymOf(e.detail, 0) == row.keysym;
        },
        pump);
    ASSERT_TRUE(press) << "the host posted no key press of the action's key: " << client.report();
    EXPECT_NE(press->state & XTestClient::kAltMask, 0u);
    const auto release = client.waitFor(
        [&](const XTestClient::Event& e) {
          return e.kind == Kind::keyRelease && e.detail == press->detail;
        },
        pump);
    EXPECT_TRUE(release);
  }
  session->stop();
  host.eventually([] { return false; }, 300ms);
}

}  // namespace
}  // namespace tessaranth::test
