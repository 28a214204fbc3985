// Named actions from a linked device to this program's host on the test display, which has no
// DPMS (as Xvfb and a few real servers): sleepDisplay cannot be done there, and the key chords
// after it reach the focused window as on a fresh host. Real sockets, queues and X input.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/serial_queue.h"
#include "session/input_action.h"
#include "session/named_actions.h"
#include "support/in_process_host.h"
#include "support/loopback_tcp.h"
#include "support/test_display.h"
#include "support/test_peer.h"
#include "support/x_test_client.h"
#include "wire/framed_connection.h"
#include "wire/msg_type.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;
using Kind = XTestClient::Event::Kind;

TEST(HostActionsX11Test, KeyChordsAfterSleepDisplayWithoutDpmsReachTheFocusedWindow) {
  XInputLock lock;
  XClipboardLock clipboard;
  XTestClient client(testDisplay());
  client.showFocusedWindow();
  ASSERT_FALSE(testConnection()->has(XExtension::dpms)) << "the test server is meant to lack DPMS";

  InProcessHost::Options options;
  options.x11 = true;
  InProcessHost host(options);
  ASSERT_TRUE(host.start());
  const Bytes id = randomBytes(16);
  const PairedDevice device = host.store().addDevice(id, "Laptop");
  auto queue = SerialQueue::make("tessaranth.test.device");
  auto peer =
      TestPeer::make(FramedConnection::make(connectLoopback(host.port()).release(), queue), queue);
  TestPeer::Options resume;
  resume.deviceId = id;
  peer->resume(device.key, host.store().hostId(), resume);
  ASSERT_TRUE(host.eventually([&] { return peer->state().established; }))
      << peer->state().failure();
  ASSERT_TRUE(host.eventually([&] { return host.controller().active() != nullptr; }));

  const auto pump = [&] { host.eventually([] { return false; }, 5ms); };
  for (const InputAction chord : {InputAction::closeWindow, InputAction::undo}) {
    const NamedActionRow row = namedActionRow(chord);
    ASSERT_EQ(row.kind, NamedActionRow::Kind::keys);
    SCOPED_TRACE(std::string(inputActionName(chord)));
    peer->sendRecord(MsgType::action, Bytes{static_cast<std::uint8_t>(InputAction::sleepDisplay)});
    peer->sendRecord(MsgType::action, Bytes{static_cast<std::uint8_t>(chord)});
    const auto press = client.waitFor(
        [&](const XTestClient::Event& e) {
          return e.kind == Kind::keyPress && client.keysymOf(e.detail, 0) == row.keysym;
        },
        pump);
    ASSERT_TRUE(press) << "no key press of the action's key: " << client.report();
    EXPECT_NE(press->state & XTestClient::kControlMask, 0u);
    EXPECT_TRUE(client.waitFor(
        [&](const XTestClient::Event& e) {
          return e.kind == Kind::keyRelease && e.detail == press->detail;
        },
        pump));
  }
  peer->close();
  ASSERT_TRUE(peer->waitFor([](const TestPeer::State& state) { return state.closed; }));
}

}  // namespace
}  // namespace tessaranth::test
