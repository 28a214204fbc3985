// The viewer's pairing and link against this program's own host in the test's process, over
// loopback and through the relay double.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/host_process_rig.h"
#include "support/in_process_host.h"
#include "support/viewer_beside_host.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_pairing.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

std::vector<DirectEndpoint> loopback(std::uint16_t port) {
  return {DirectEndpoint::from("127.0.0.1", port)};
}

// Pairs, tries the spent code, links, exchanges records and ends, in that order, since linking
// needs the host record and key that pairing returned.
TEST(ViewerPairsWithHostTest, PairsLinksAndEndsWithTheHost) {
  InProcessHost host;
  ASSERT_TRUE(host.start());
  ViewerBesideHost viewer(host);
  // Copied before pairing, because the second attempt below must use this same code after it is
  // spent.
  const std::string code = host.store().currentCode().code;

  auto outcome = viewer.pair(loopback(host.port()), std::nullopt, code);
  ASSERT_TRUE(outcome);
  // The message is built only on failure, when the outcome holds a ViewerError, so the std::get in
  // it finds what it asks for.
  ASSERT_TRUE(std::holds_alternative<ViewerPairing::Result>(*outcome))
      << std::get<ViewerError>(*outcome).text();
  const auto result = std::get<ViewerPairing::Result>(*outcome);
  EXPECT_EQ(result.host.id, hex(host.store().hostId()));
  EXPECT_EQ(result.host.name, "Test Host");
  EXPECT_EQ(result.host.os, "linux");
  EXPECT_EQ(result.host.lastAddress, "127.0.0.1");
  EXPECT_EQ(result.host.port, host.port());
  // The host files the device under the viewer's own id, and both sides must have kept the same
  // key.
  const auto device = host.store().device(viewer.store->deviceId());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->key, result.key);

  // The code served its one pairing.
  auto again = viewer.pair(loopback(host.port()), std::nullopt, code);
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<ViewerError>(*again));
  // A spent code is described to the user with the same text as a wrong one.
  EXPECT_EQ(ViewerLinkError::describe(std::get<ViewerError>(*again), std::nullopt),
            HandshakeError::badProof(true).description());

  ASSERT_TRUE(viewer.add(result.host, result.key));
  viewer.makeLink(result.host.id);
  viewer.link->start();
  ASSERT_TRUE(host.eventually([&] { return viewer.online(); }));
  EXPECT_EQ(viewer.states.back(), ViewerLinkState::online(false, "127.0.0.1"));
  // Being online does not mean that the host's first record has arrived, so it gets a wait of its
  // own.
  ASSERT_TRUE(host.eventually([&] { return viewer.record(1).has_value(); }));
  const auto info = *viewer.record(1);
  ASSERT_TRUE(info.contains("caps"));
  const auto& caps = info["caps"];
  EXPECT_NE(std::find(caps.begin(), caps.end(), "takeover"), caps.end());

  viewer.link->send(MsgType::clientInfo, jsonData(ViewerBesideHost::clientInfo()));
  viewer.link->send(std::uint8_t{10}, Bytes{1});  // the files hello
  // The session may not be active yet when the check first runs, hence the null test before
  // filesHello().
  ASSERT_TRUE(host.eventually([&] {
    auto session = host.controller().active();
    return session && session->filesHello();
  }));

  // The host's session ends because the viewer said so (its end record), not for the close.
  const auto session = host.controller().active();
  // The session is fetched before stopping, because the controller's count drops to zero and
  // endedByPhone() is asked afterwards.
  viewer.link->stop(true);
  EXPECT_TRUE(host.eventually([&] { return host.controller().sessionCount() == 0; }, 3s));
  EXPECT_TRUE(session->endedByPhone());
  EXPECT_EQ(viewer.states.back(), ViewerLinkState::relinking("Disconnected"));
}

TEST(ViewerRelayLinkTest, PairsAndLinksThroughTheRelayWhenTheDirectRouteIsBlocked) {
  InProcessHost::Options options;
  options.relay = true;
  options.relayAnnouncesReady = true;
  InProcessHost host(options);
  ASSERT_TRUE(host.start());
  ViewerBesideHost viewer(host);
  // A port just found free stands for the blocked direct route, which leaves the relay as the one
  // way in.
  const std::uint16_t blocked = freePort();

  auto outcome = viewer.pair(loopback(blocked), host.roomUrl(), host.store().currentCode().code);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<ViewerPairing::Result>(*outcome))
      << std::get<ViewerError>(*outcome).text();
  auto result = std::get<ViewerPairing::Result>(*outcome);
  // A relay connection has no address to remember, so the host record holds only the room's URL.
  EXPECT_TRUE(result.host.addresses.empty());
  EXPECT_EQ(result.host.relayUrl, host.roomUrl());

  // Its stored address leads nowhere: only the relay answers.
  result.host.addresses = {"127.0.0.1"};
  result.host.port = blocked;
  ASSERT_TRUE(viewer.add(result.host, result.key));
  viewer.makeLink(result.host.id);
  viewer.link->start();
  ASSERT_TRUE(host.eventually([&] { return viewer.online(); }, 15s));
  // The first argument tells a relay route from a direct one, which the other test expects as
  // false with 127.0.0.1.
  EXPECT_EQ(viewer.states.back(), ViewerLinkState::online(true, "relay"));
  EXPECT_TRUE(host.eventually([&] { return viewer.record(1).has_value(); }));
}

}  // namespace
}  // namespace tessaranth::test
