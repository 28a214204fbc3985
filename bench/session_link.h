#pragma once

// One link to a host's session over loopback, shared by the benchmarks that measure the host's
// handshake and those that compare against it, so both sides of a comparison use the same driver.

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

#include "base/serial_queue.h"
#include "link_options.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/loopback_tcp.h"
#include "support/test_peer.h"
#include "wire/framed_connection.h"
#include "wire/pairing_store.h"

namespace tessaranth::bench {

using SteadyClock = std::chrono::steady_clock;

// One link over loopback: the client connects and sends its hello first, so the clock runs from
// the host's accept to the host's session becoming established. Both ends' queues are link
// queues, as the host's and a viewer's are.
inline double linkOnce(test::FakeHost& host, test::LoopbackListener& listener, bool pair,
                       const std::optional<PairedDevice>& device, const Bytes& deviceId) {
  auto hostQueue = SerialQueue::make("tessaranth.session", tessaranth::Clock::system(),
                                     SerialQueue::Threading::linkThread);
  auto peerQueue = SerialQueue::make("tessaranth.bench.peer", tessaranth::Clock::system(),
                                     SerialQueue::Threading::linkThread);
  // Both ends with the socket options of the host's listener and the viewer's dialer.
  test::UniqueFd connected = test::connectLoopback(listener.port());
  applyLinkOptions(connected.get());
  auto peer =
      test::TestPeer::make(FramedConnection::make(connected.release(), peerQueue), peerQueue);
  test::TestPeer::Options options;
  options.deviceId = deviceId;
  if (pair) {
    peer->pair(host.store().currentCode().code, options);
  } else {
    peer->resume(device->key, host.store().hostId(), options);
  }

  std::promise<SteadyClock::time_point> established;
  std::promise<void> closed;
  const auto start = SteadyClock::now();
  test::UniqueFd accepted = listener.accept();
  applyLinkOptions(accepted.get());
  auto session = Session::make(FramedConnection::make(accepted.release(), hostQueue), hostQueue,
                               host, host.dependencies());
  session->onEstablished = [&established](const auto&) {
    established.set_value(SteadyClock::now());
  };
  session->onClosed = [&closed](const auto&) { closed.set_value(); };
  // Started on this thread, as the host starts a session on its main queue: the hello is read
  // as the read is started, and the link's thread is woken once, for the hello.
  session->start();
  auto future = established.get_future();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw std::runtime_error("the handshake did not complete");
  }
  const double millis = std::chrono::duration<double, std::milli>(future.get() - start).count();

  // The host's session ends when its read of the peer's close completes, which may come well
  // after the peer's side has closed: the host services it calls then must still be there, so
  // the link is over only once the session says it closed.
  peer->close();
  peer->waitFor([](const auto& s) { return s.closed; });
  if (closed.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw std::runtime_error("the host's session did not close");
  }
  hostQueue->sync([&] {
    session->onEstablished = nullptr;
    session->onClosed = nullptr;
  });
  return millis;
}

}  // namespace tessaranth::bench
