#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "session/session.h"
#include "support/fake_host.h"
#include "support/forwarding_transport.h"
#include "support/manual_queue.h"
#include "support/spy_transport.h"
#include "support/test_peer.h"

namespace tessaranth::test {

// A transport that reports itself as relayed and otherwise passes everything through, callbacks
// included: a relay data channel as the session sees it, carried in memory.
class RelayedTransport final : public ForwardingTransport {
 public:
  using ForwardingTransport::ForwardingTransport;
  std::string remoteDescription() const override { return "relay " + inner_->remoteDescription(); }
  bool isRelayed() const override { return true; }
};

// Sessions in virtual time: the session, its in-memory transport, the test peer and the fake
// host's input injector all run on one ManualQueue, which only moves when the test says so.
class SessionTest : public ::testing::Test {
 public:
  struct Link {
    std::shared_ptr<Session> session;
    std::shared_ptr<TestPeer> peer;
    std::shared_ptr<SpyTransport> spy;
    std::shared_ptr<int> established = std::make_shared<int>(0);
    std::shared_ptr<int> closed = std::make_shared<int>(0);
  };

  // A started session with a peer that has not sent anything yet.
  Link connect(std::optional<Session::Dependencies> dependencies = std::nullopt) {
    LinkEnds ends = memoryLink(queue, peerQueue ? peerQueue : queue);
    Link link;
    std::shared_ptr<FrameTransport> hostEnd = ends.host;
    if (relayedLinks) hostEnd = std::make_shared<RelayedTransport>(hostEnd);
    if (wrapHostEnd) hostEnd = wrapHostEnd(hostEnd);
    link.spy = SpyTransport::wrap(hostEnd);
    link.session = Session::make(link.spy, queue, host, dependencies.value_or(host.dependencies()));
    link.peer = TestPeer::make(ends.peer, peerQueue ? peerQueue : queue);
    // Until the host controller exists, the test host claims the input for an established
    // session as the controller will for its live link.
    link.session->onEstablished = [count = link.established](const auto& session) {
      ++*count;
      session->claimInput();
    };
    link.session->onClosed = [count = link.closed](const auto&) { ++*count; };
    link.session->start();
    return link;
  }

 protected:
  // A link that has paired a new device with the current code.
  Link paired() { return paired(TestPeer::Options()); }
  Link paired(TestPeer::Options options) {
    Link link = connect();
    link.peer->pair(code(), std::move(options));
    run();
    return link;
  }

  std::string code() { return host.store().currentCode().code; }
  Bytes hostId() { return host.store().hostId(); }
  // Runs the session's queue, and the peer's when it has its own, until neither has work.
  void run() {
    while (queue->runUntilIdle() + (peerQueue ? peerQueue->runUntilIdle() : 0) > 0) {
    }
  }
  void advance(Duration d) { queue->advance(d); }

  // Runs the timers still pending (goodbyes, delayed closes), so nothing is left holding a
  // session when the test ends.
  void TearDown() override { advance(std::chrono::seconds(2)); }

  // Links made from now on come through the relay.
  bool relayedLinks = false;
  // The peer's own queue on the session's clock, for links made from now on; nothing: the
  // session's queue. With its own queue the peer can talk while the session's queue is busy.
  std::shared_ptr<ManualQueue> peerQueue;
  // Puts a transport of the test's between the session and its end of the link.
  std::function<std::shared_ptr<FrameTransport>(std::shared_ptr<FrameTransport>)> wrapHostEnd;
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  FakeHost host{queue};
};

}  // namespace tessaranth::test
