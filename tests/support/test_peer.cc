/*
 * Plays the client's side of the handshake against a host, then exchanges sealed records with it.
 * Calls that send or close post their work to the queue, where the ciphers are used; frames come
 * back through the transport's callbacks into received(). That method moves by phases: the first
 * plain frame yields the keys, the second is checked as the host's proof, and prove() then
 * installs the ciphers, after which each frame is opened as a record. What a test observes lives
 * in state_ under mutex_, and update() wakes waitFor() after each change.
 */
#include "support/test_peer.h"

#include <system_error>

#include "support/loopback_tcp.h"
#include "wire/byte_writer.h"
#include "wire/crypto.h"
#include "wire/framed_connection.h"
#include "wire/memory_transport.h"
#include "wire/tcp_options.h"
#include "wire/wire_error.h"

namespace tessaranth::test {

LinkEnds memoryLink(std::shared_ptr<Executor> hostQueue, std::shared_ptr<Executor> peerQueue) {
  auto [host, peer] = MemoryTransport::makePair(std::move(hostQueue), std::move(peerQueue));
  return {host, peer};
}

LinkEnds tcpLink(std::shared_ptr<SerialQueue> hostQueue, std::shared_ptr<SerialQueue> peerQueue) {
  LoopbackPair pair = makeLoopbackPair();
  // As the host's listener and the viewer's dialer set theirs: without no-delay, the end of a
  // frame waits in the sender for the peer's delayed acknowledgement (about 40 ms).
  for (int fd : {pair.accepted.get(), pair.connected.get()}) {
    if (auto error = applyTcpOptions(fd)) throw std::system_error(error, "TCP options");
  }
  // Each release() hands the descriptor over to its connection, so the options are set before
  // this, while get() still returns it.
  return {FramedConnection::make(pair.accepted.release(), std::move(hostQueue)),
          FramedConnection::make(pair.connected.release(), std::move(peerQueue))};
}

JsonValue TestPeer::Record::jsonAfter(std::size_t skip) const {
  // A payload shorter than `skip` gives an empty object: with 3 bytes and a skip of 4, subspan
  // would run past the end.
  if (payload.size() < skip) return JsonValue::object();
  return jsonObject(ByteView(payload).subspan(skip));
}

void TestPeer::keepAlive() {
  // The timer is held by this object, so a strong capture would keep the peer alive through its
  // own member.
  std::weak_ptr<TestPeer> weak = weak_from_this();
  keepAlive_ = queue_->every(std::chrono::seconds(1), [weak] {
    auto self = weak.lock();
    if (!self) return;
    const State now = self->state();
    if (now.established && !now.closed) {
      self->sendRecord(MsgType::ping, ByteWriter().u64(0).data());
    }
  });
}

// The first match wins, so an established peer reports "" even when its link has closed since or a
// handshake error was recorded under proveAnyway.
std::string TestPeer::State::failure() const {
  if (established) return "";
  if (handshakeError) return handshakeError->description();
  if (error) return *error;
  if (closeError) return closeError->describe();
  if (closed) return "closed by the host during the handshake";
  return "no answer yet";
}

std::shared_ptr<TestPeer> TestPeer::make(std::shared_ptr<FrameTransport> transport,
                                         std::shared_ptr<Executor> queue) {
  return std::make_shared<TestPeer>(std::move(transport), std::move(queue));
}

TestPeer::TestPeer(std::shared_ptr<FrameTransport> transport, std::shared_ptr<Executor> queue)
    : transport_(std::move(transport)), queue_(std::move(queue)) {}

void TestPeer::pair(std::string code, Options options) {
  auto handshake = ClientHandshake::pair(options.deviceId, code, options.ownHostId);
  begin(std::move(handshake), std::move(options));
}

void TestPeer::resume(Bytes key, Bytes hostId, Options options) {
  auto handshake = ClientHandshake::resume(options.deviceId, std::move(key), std::move(hostId),
                                           options.ownHostId);
  begin(std::move(handshake), std::move(options));
}

void TestPeer::begin(ClientHandshake handshake, Options options) {
  queue_->async([self = shared_from_this(),
                 handshake = std::make_shared<ClientHandshake>(std::move(handshake)),
                 options = std::move(options)]() mutable {
    // Options and handshake are stored before the transport starts, because received() reads both.
    // The link is therefore already up while a delayed hello waits.
    self->options_ = std::move(options);
    self->handshake_.emplace(std::move(*handshake));
    self->startTransport();
    if (self->options_.answerDelay > Duration::zero()) {
      self->queue_->after(self->options_.answerDelay, [self] { self->sendHello(); });
    } else {
      self->sendHello();
    }
  });
}

void TestPeer::sendHello() {
  Bytes hello = handshake_->hello();
  if (options_.editHello) options_.editHello(hello);
  transport_->send(std::move(hello));
}

// No handshake is set here, so received() records the host's plain frames and goes no further.
void TestPeer::open() {
  queue_->async([self = shared_from_this()] { self->startTransport(); });
}

void TestPeer::startTransport() {
  // The peer owns the transport and the transport owns these callbacks; weak pointers avoid a
  // cycle. They are set before start() so that no early frame is missed.
  std::weak_ptr<TestPeer> weak = weak_from_this();
  transport_->onFrame = [weak](Bytes frame) {
    if (auto peer = weak.lock()) peer->received(std::move(frame));
  };
  transport_->onClose = [weak](std::optional<LinkError> error) {
    if (auto peer = weak.lock()) peer->ended(std::move(error));
  };
  transport_->start();
}

// Bypasses tx_, so the frame is neither sealed nor counted by the sending cipher.
void TestPeer::sendFrame(Bytes frame) {
  queue_->async([self = shared_from_this(), frame = std::move(frame)]() mutable {
    self->transport_->send(std::move(frame));
  });
}

void TestPeer::sendRecord(MsgType type, Bytes payload) {
  sendRecord(byteOf(type), std::move(payload));
}

void TestPeer::sendRecord(std::uint8_t type, Bytes payload) {
  sendPayload(type, FilePayload(std::move(payload)));
}

void TestPeer::sendPayload(std::uint8_t type, FilePayload payload) {
  queue_->async([self = shared_from_this(), type,
                 payload = std::make_shared<FilePayload>(std::move(payload))] {
    // A record sent before prove() has installed tx_ is dropped without an error. Sealing and
    // sending in one turn of the queue keeps records in the order of their counters.
    if (!self->tx_) return;
    Bytes sealed = sealForTransport(*self->tx_, *self->transport_, type, payload->view());
    *payload = FilePayload();
    self->transport_->send(std::move(sealed));
  });
}

void TestPeer::close() {
  queue_->async([self = shared_from_this()] { self->transport_->close(); });
}

TestPeer::State TestPeer::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool TestPeer::waitFor(const std::function<bool(const State&)>& done,
                       std::chrono::milliseconds timeout) const {
  // `done` runs with mutex_ held, so it must use the state it is given: calling state() from it
  // would deadlock. Don't wait on the peer's own queue, which has to run for the state to change.
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(state_); });
}

template <typename F>
void TestPeer::update(F&& change) {
  {
    std::lock_guard lock(mutex_);
    change(state_);
  }
  changed_.notify_all();
}

void TestPeer::received(Bytes frame) {
  if (rx_) {
    // Read before open(), so that the record carries the counter it was opened with.
    const std::uint64_t counter = rx_->counter();
    try {
      Bytes plain = rx_->open(frame);
      Record record;
      // The first byte is the type: {5, 1, 2} becomes type 5 with payload {1, 2}. An empty
      // plaintext leaves type 0 and no payload.
      if (!plain.empty()) {
        record.type = plain.front();
        record.payload.assign(plain.begin() + 1, plain.end());
      }
      record.counter = counter;
      // Runs without mutex_, so the callback may call state() or send records.
      if (onRecord) onRecord(record);
      update([&](State& s) { s.records.push_back(std::move(record)); });
    } catch (const std::exception& error) {
      update([&](State& s) { s.error = std::string("open: ") + error.what(); });
    }
    return;
  }

  // After a failure, later plain frames are still recorded but no longer drive the handshake.
  const bool failed = [&] {
    std::lock_guard lock(mutex_);
    return state_.handshakeError || state_.error;
  }();
  update([&](State& s) { s.handshakeFrames.push_back(frame); });
  if (failed || !handshake_) return;

  const bool haveKeys = state().result.has_value();
  if (!haveKeys) {
    try {
      auto result = handshake_->keys(frame);
      update([&](State& s) { s.result = std::move(result); });
    } catch (const HandshakeError& error) {
      update([&](State& s) { s.handshakeError = error; });
    } catch (const WireError& error) {
      update([&](State& s) { s.error = error.describe(); });
    } catch (const CryptoError& error) {
      update([&](State& s) { s.error = error.describe(); });
    }
    return;
  }
  // Only one frame is taken as the host's proof; further plain frames, such as those arriving
  // during answerDelay, are just recorded.
  if (proofChecked_) return;
  proofChecked_ = true;

  const SessionKeys keys = state().result->keys;
  try {
    handshake_->verifyServerFinished(keys, frame);
  } catch (const HandshakeError& error) {
    update([&](State& s) { s.handshakeError = error; });
    if (!options_.proveAnyway) return;
  }
  if (!options_.sendProof) return;
  if (options_.answerDelay > Duration::zero()) {
    queue_->after(options_.answerDelay, [self = shared_from_this(), keys] { self->prove(keys); });
  } else {
    prove(keys);
  }
}

void TestPeer::prove(const SessionKeys& keys) {
  Bytes proof = keys.clientFinished;
  // Flips the lowest bit of the last byte, 0x4a to 0x4b for instance, so the proof is wrong but
  // keeps its length.
  if (options_.wrongProof) proof.back() ^= 0x01;
  transport_->send(std::move(proof));
  // The proof leaves unsealed; from here on outgoing records use the c2s key and incoming frames
  // the s2c key.
  tx_ = std::make_unique<RecordCipher>(keys.c2s);
  rx_ = std::make_unique<RecordCipher>(keys.s2c);
  // Sealed directly rather than through sendPayload(), which would post them to a later turn of
  // the queue.
  for (const auto& [type, payload] : options_.behindProof) {
    Bytes plain{type};
    plain.insert(plain.end(), payload.begin(), payload.end());
    transport_->send(tx_->seal(plain));
  }
  update([&](State& s) { s.established = true; });
}

void TestPeer::ended(std::optional<LinkError> error) {
  // Taken from the queue's clock, so it follows virtual time where the queue does.
  const MonoTime now = queue_->clock().now();
  update([&](State& s) {
    s.closed = true;
    s.closeError = std::move(error);
    s.closedAt = now;
  });
}

}  // namespace tessaranth::test
