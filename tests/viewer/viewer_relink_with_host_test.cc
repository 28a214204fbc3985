// The link repairs itself against this program's own host in process when the route between
// them breaks, and gives up when the host no longer knows it.

#include <gtest/gtest.h>

#include <chrono>

#include "support/cut_proxy.h"
#include "support/in_process_host.h"
#include "support/viewer_beside_host.h"
#include "viewer/handshake_error.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

TEST(ViewerRelinkWithHostTest, ACutRouteIsRepairedThroughTheProxy) {
  InProcessHost host;
  ASSERT_TRUE(host.start());
  CutProxy proxy(host.port());
  ViewerBesideHost viewer(host);
  // The viewer is paired with the proxy's port, not the host's, so the link made from the stored
  // entry runs through the proxy and a cut breaks it.
  const ViewerHost stored = viewer.pairDirectly(proxy.port());
  viewer.makeLink(stored.id);
  viewer.link->start();
  ASSERT_TRUE(host.eventually([&] { return viewer.online(); }));
  EXPECT_EQ(proxy.joined(), 1);

  proxy.cut();
  // Seeing the link go down before reopening matters: the later wait for online could otherwise be
  // met by the old state.
  ASSERT_TRUE(host.eventually([&] { return !viewer.online(); }));
  EXPECT_TRUE(viewer.saw(ViewerLinkState::relinking("Reconnecting…")));
  proxy.reopen();
  ASSERT_TRUE(host.eventually([&] { return viewer.online(); }));
  EXPECT_EQ(viewer.states.back(), ViewerLinkState::online(false, "127.0.0.1"));
  EXPECT_EQ(proxy.open(), 1);
  // Only a lower bound, since the number of attempts depends on timing. The open count above is
  // exact: one connection carries the repaired link.
  EXPECT_GE(proxy.joined(), 2);
}

TEST(ViewerRelinkWithHostTest, AHostThatForgotTheViewerIsGivenUpAfterThreeRefusals) {
  InProcessHost host;
  ASSERT_TRUE(host.start());
  CutProxy proxy(host.port());
  ViewerBesideHost viewer(host);
  const ViewerHost stored = viewer.pairDirectly(proxy.port());
  viewer.makeLink(stored.id);
  viewer.link->start();
  ASSERT_TRUE(host.eventually([&] { return viewer.online(); }));

  // The device is removed while the link is still up, so it is the next handshake, after the cut,
  // that meets a host without its entry.
  host.store().remove(hex(viewer.store->deviceId()));
  proxy.cut();
  proxy.reopen();
  ASSERT_TRUE(host.eventually([&] {
    return !viewer.states.empty() && viewer.states.back().kind == ViewerLinkState::Kind::failed;
  }));
  const auto linux = HostSystem::from(std::string("linux"), std::nullopt);
  EXPECT_EQ(viewer.states.back(),
            ViewerLinkState::failed(HandshakeError::rejected(1).message(linux), true));
  // Nothing runs again until the user acts.
  const int joined = proxy.joined();
  // The condition is never true, so this runs the host for the full 4 s and its result is ignored.
  // A retry in that time would raise the joined count.
  host.eventually([] { return false; }, 4s);
  EXPECT_EQ(proxy.joined(), joined);
}

}  // namespace
}  // namespace tessaranth::test
