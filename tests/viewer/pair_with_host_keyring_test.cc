// Pairing a computer through the viewer controller with this program's own host in the test's
// process: the code the host shows now stores the host with its key in the keyring (the
// "keyring" fixture's) and opens its window; forgetting removes it from the store and the
// keyring.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/secret_store.h"
#include "support/fake_network_path_monitor.h"
#include "support/fake_video_decoding.h"
#include "support/fake_viewer_windows.h"
#include "support/in_process_host.h"
#include "support/relay_server_double.h"
#include "support/scripted_session_link.h"
#include "support/temp_folder.h"
#include "support/test_keyring.h"
#include "support/viewer_controller_rig.h"
#include "viewer/remote_audio.h"
#include "viewer/remote_video.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_keyring.h"
#include "viewer/viewer_routes.h"
#include "viewer/viewer_session.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

ToolRun lookup(const std::string& service, const std::string& account) {
  return runTool({"/usr/bin/secret-tool", "lookup", "service", service, "account", account});
}

TEST(PairWithHostKeyringTest, PairsWithTheHostsCodeThenForgets) {
  useTestKeyring();
  InProcessHost host;
  ASSERT_TRUE(host.start());
  TempFolder folder("tessaranth-viewer");
  // A keyring service of this test's own: the fixture's keyring is shared.
  const std::string service = ViewerKeyring::serviceFor(folder.path().c_str());
  auto store =
      ViewerStore::create(folder / "support", *host.main,
                          ViewerKeyring::secretService(SecretStore::start({5s, nullptr}), service));

  FakeViewerWindows windows;
  std::vector<std::shared_ptr<ScriptedSessionLink>> links;
  ViewerController::Dependencies deps;
  deps.main = host.main;
  deps.store = store;
  deps.identity = HostIdentity{"Desk", "1.0", 1};
  deps.windows = &windows;
  deps.makeSession = [&](const ViewerHost& stored, std::shared_ptr<NearbyCache>) {
    auto link = std::make_shared<ScriptedSessionLink>();
    links.push_back(link);
    ViewerSession::Dependencies session;
    session.main = host.main;
    session.link = link;
    session.video = RemoteVideo::make(host.main, host.main, std::make_shared<FakeVideoDecoding>());
    session.audio = RemoteAudio::make(host.main, stored.name, true);
    session.store = store;
    return ViewerSession::make(stored, std::move(session));
  };
  deps.makeBrowser = quietBrowsing();
  deps.makePairingContext = [] {
    auto queue = SerialQueue::make("tessaranth.viewer.pairing");
    return ViewerPairing::Context{
        queue, ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey))};
  };
  deps.quiet = false;
  deps.commands = "";
  auto controller = ViewerController::make(std::move(deps));

  // The address typed in the link field, the host's current code in the code field.
  std::optional<bool> paired;
  controller->pair("127.0.0.1:" + std::to_string(host.port()), host.store().currentCode().code,
                   std::nullopt, [&](bool ok) { paired = ok; });
  EXPECT_TRUE(controller->state().pairing.get());
  ASSERT_TRUE(host.eventually([&] { return paired.has_value(); }, 20s));
  ASSERT_TRUE(*paired) << controller->state().pairError->value_or("");
  EXPECT_FALSE(controller->state().pairing.get());

  const std::string id = hex(host.store().hostId());
  const auto stored = store->host(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Test Host");
  EXPECT_EQ(stored->os, "linux");
  EXPECT_EQ(stored->port, host.port());
  const auto device = host.store().device(store->deviceId());
  ASSERT_TRUE(device);
  // The key the host gave is the one in the keyring, under the host's name.
  const ToolRun found = lookup(service, id);
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.output, hex(device->key));
  EXPECT_NE(secretToolSearch("account", id).find("label = Vembarlow: Test Host"),
            std::string::npos);

  // One window, opened active through the seam, with its session started.
  ASSERT_EQ(windows.made->size(), 1u);
  EXPECT_EQ(windows.made->at(0).shows, std::vector<bool>{true});
  EXPECT_EQ(controller->state().open.get(), std::set<std::string>{id});
  EXPECT_EQ(links.at(0)->starts(), 1);
  ASSERT_TRUE(host.eventually([&] { return controller->state().hosts->size() == 1; }));

  controller->forget(id);
  EXPECT_TRUE(windows.made->at(0).closed);
  EXPECT_TRUE(controller->state().open->empty());
  EXPECT_FALSE(store->host(id));
  ASSERT_TRUE(host.eventually([&] { return controller->state().hosts->empty(); }));
  EXPECT_TRUE(host.eventually([&] { return lookup(service, id).status != 0; }, 10s));
}

}  // namespace
}  // namespace tessaranth::test
