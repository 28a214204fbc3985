// A paired device that sends sealed pings as fast as its socket takes them, reading the host's
// answers or not, while fresh devices link: each gets the host's hello at once (in milliseconds
// when the machine is quiet; the bound leaves room for a loaded sanitizer build), also the ones
// whose session shares the flooding session's link thread. The host is this program's own in the
// test's process, with real sockets and real link threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/serial_queue.h"
#include "support/in_process_host.h"
#include "support/loopback_tcp.h"
#include "support/ping_flood.h"
#include "support/test_peer.h"
#include "wire/framed_connection.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

class HostPingFloodTest : public ::testing::TestWithParam<bool> {};

TEST_P(HostPingFloodTest, FreshDevicesGetTheHostsHelloAtOnce) {
  const bool floodReads = GetParam();
  InProcessHost host;
  ASSERT_TRUE(host.start());
  const Bytes floodId = randomBytes(16);
  const PairedDevice flooder = host.store().addDevice(floodId, "Flood");
  const Bytes freshId = randomBytes(16);
  const PairedDevice fresh = host.store().addDevice(freshId, "Fresh");

  PingFlood flood(host.port(), floodId, flooder.key, host.store().hostId(), floodReads);
  ASSERT_TRUE(host.eventually([&] { return flood.linked() || flood.ended(); }));
  ASSERT_TRUE(flood.linked()) << flood.failure();
  // Under way: more pings than the host's first reads take in.
  ASSERT_TRUE(host.eventually([&] { return flood.pings() >= 20'000 || flood.ended(); }));
  ASSERT_FALSE(flood.ended()) << flood.failure();

  // Links are dealt to the link threads in turn (as many as half the cores, at least two): of
  // this many fresh links in a row, some share the flooding link's thread.
  const unsigned linkThreads = std::max(2u, std::thread::hardware_concurrency() / 2);
  for (unsigned attempt = 0; attempt < 2 * linkThreads; ++attempt) {
    SCOPED_TRACE("fresh device " + std::to_string(attempt + 1));
    auto queue = SerialQueue::make("tessaranth.test.device");
    const auto dialled = std::chrono::steady_clock::now();
    auto peer = TestPeer::make(
        FramedConnection::make(connectLoopback(host.port()).release(), queue), queue);
    TestPeer::Options resume;
    resume.deviceId = freshId;
    peer->resume(fresh.key, host.store().hostId(), resume);
    // The main queue takes the connection in: it runs while the test waits.
    host.eventually([&] { return !peer->state().handshakeFrames.empty(); }, 10s);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - dialled);
    ASSERT_FALSE(peer->state().handshakeFrames.empty()) << "no hello within 10 s";
    EXPECT_LE(waited, 2s) << "the hello came after " << waited.count() << " ms";
    ASSERT_TRUE(host.eventually([&] { return peer->state().established; }))
        << peer->state().failure();
    peer->close();
    ASSERT_TRUE(peer->waitFor([](const TestPeer::State& state) { return state.closed; }));
    ASSERT_TRUE(host.eventually([&] { return host.controller().sessionCount() <= 1; }));
  }
  // A device that reads what it is sent is served all along; one that does not may be ended as
  // silent once its bytes stop arriving.
  if (floodReads) {
    EXPECT_FALSE(flood.ended()) << "the flooding link ended: " << flood.failure();
  }
}

INSTANTIATE_TEST_SUITE_P(Flood, HostPingFloodTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return std::string(info.param ? "reading" : "notReading");
                         });

}  // namespace
}  // namespace tessaranth::test
