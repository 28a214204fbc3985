// The viewer link against the real executable as a host: it resumes with the host's seeded paired
// device as its identity, receives the picture, survives a cut of its route, and the host still
// ends cleanly while the link is repairing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

#include "support/cut_proxy.h"
#include "support/host_process_rig.h"
#include "support/test_display.h"
#include "support/viewer_beside_host.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kVideoConfig = 3;
constexpr std::uint8_t kVideoFrame = 4;

TEST(ViewerLinkProcessTest, ResumesViewsSurvivesACutAndTheHostEndsCleanly) {
  XInputLock display;  // the host takes the keyboard's state; nobody else posts meanwhile
  HostProcessRig rig;
  auto host = rig.startHost(TESSARANTH_EXECUTABLE);
  ASSERT_TRUE(host);
  const int probe = connectWhenListening(rig.port);
  ASSERT_GE(probe, 0) << "the host never listened on port " << rig.port;
  ::close(probe);

  CutProxy proxy(rig.port);
  ViewerBesideHost viewer(rig.deviceId);
  ViewerHost stored;
  stored.id = hex(rig.hostId);
  stored.name = "Process Host";
  stored.port = proxy.port();
  stored.addresses = {"127.0.0.1"};
  stored.os = "linux";
  ASSERT_TRUE(viewer.add(stored, rig.device.key));
  viewer.makeLink(stored.id);
  viewer.link->start();
  ASSERT_TRUE(viewer.eventually([&] { return viewer.online(); }, 20s));

  viewer.link->send(MsgType::clientInfo, jsonData(ViewerBesideHost::clientInfo()));
  viewer.link->send(MsgType::settings, jsonData(JsonValue{{"video", true}, {"audio", false}}));
  EXPECT_TRUE(viewer.eventually([&] { return viewer.has(kVideoConfig); }, 30s)) << "no videoConfig";
  EXPECT_TRUE(viewer.eventually([&] { return viewer.has(kVideoFrame); }, 30s)) << "no videoFrame";

  proxy.cut();
  proxy.reopen();
  ASSERT_TRUE(viewer.eventually(
      [&] { return viewer.saw(ViewerLinkState::relinking("Reconnecting…")); }, 10s));
  ASSERT_TRUE(viewer.eventually([&] { return viewer.online(); }, 20s));
  EXPECT_GE(proxy.joined(), 2);

  // The route breaks for good; the host is asked to end while the link is repairing.
  proxy.cut();
  ASSERT_TRUE(viewer.eventually([&] { return !viewer.online(); }, 10s));
  EXPECT_EQ(viewer.states.back().kind, ViewerLinkState::Kind::relinking);
  const std::optional<int> status = host->terminateWith(SIGTERM, 10s);
  ASSERT_TRUE(status) << "the host did not end within 10 s of SIGTERM";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(viewer.states.back().kind, ViewerLinkState::Kind::relinking);
}

}  // namespace
}  // namespace tessaranth::test
