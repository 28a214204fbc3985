// A link that could only reach the host through the relay goes back to the direct route once it
// answers again: real sockets to the host in process and the relay double, the link's timers in
// virtual time.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "support/cut_proxy.h"
#include "support/in_process_host.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/viewer_beside_host.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

TEST(ViewerRelayProbeTest, TheProbeLeavesTheRelayWhenTheDirectRouteOpens) {
  InProcessHost::Options options;
  options.relay = true;
  options.relayAnnouncesReady = true;
  InProcessHost host(options);
  ASSERT_TRUE(host.start());
  CutProxy proxy(host.port());
  proxy.cut();  // the direct route is refused

  ViewerBesideHost viewer(host);
  const ViewerHost paired = viewer.pairDirectly(proxy.port());
  ViewerHost stored = paired;
  stored.relayUrl = host.roomUrl();
  ASSERT_TRUE(viewer.add(stored, host.store().device(viewer.store->deviceId())->key));
  auto clock = std::make_shared<ManualClock>();
  viewer.makeLink(stored.id, std::nullopt, clock);
  viewer.link->start();

  // Virtual time moves in small steps, and the sockets get real time in between.
  Duration elapsed{};
  auto step = [&] {
    advanceAndDrain(*clock, viewer.link->queue(), 100ms);
    elapsed += 100ms;
    viewer.eventually([] { return false; }, 5ms);
  };
  while (!viewer.online() && elapsed < 30s) step();
  ASSERT_TRUE(viewer.online());
  EXPECT_EQ(viewer.states.back(), ViewerLinkState::online(true, "relay"));

  proxy.reopen();
  elapsed = {};
  const auto direct = ViewerLinkState::online(false, "127.0.0.1");
  while (viewer.states.back() != direct && elapsed < 61s) step();
  EXPECT_EQ(viewer.states.back(), direct);
  EXPECT_LE(elapsed, 60s);
  EXPECT_TRUE(viewer.saw(ViewerLinkState::relinking("Reconnecting…")));
}

}  // namespace
}  // namespace tessaranth::test
