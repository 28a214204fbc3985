/*
 * Keeps one encrypted link to a host going across drops. start() leads to connect(), which races
 * the routes; raceDone() hands the winner to established(), which installs the keys and ties the
 * transport's callbacks to received(), lost() and the sender. Starting, stopping and sending hop
 * to one queue, where the link's state is used without locks; readings for other threads are
 * copied under a mutex or kept atomic. Late callbacks are told apart in two ways: a race by its
 * generation number, a transport by being the one in conn_. wanted_ says whether there should be a
 * link at all, and connect() does nothing without it.
 */
#include "viewer/viewer_link.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "base/serial_queue.h"
#include "viewer/client_handshake.h"
#include "viewer/viewer_msg.h"
#include "wire/json.h"
#include "wire/log.h"
#include "wire/peer_text.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

constexpr std::uint8_t kPong = byteOf(MsgType::pong);
constexpr std::uint8_t kStatus = byteOf(MsgType::status);
constexpr std::uint8_t kFilesHello = fileOpByte(FileOpDirection::hostToClient, 10);
constexpr std::string_view kForgotten = "It was forgotten here. Pair it again.";
constexpr std::string_view kNoKeyring = "This computer's keyring can't be reached.";

}  // namespace

std::shared_ptr<ViewerLink> ViewerLink::make(std::string hostId, std::shared_ptr<ViewerStore> store,
                                             std::shared_ptr<NearbyCache> nearby, Bytes ownHostId,
                                             Dependencies dependencies) {
  if (!dependencies.main) throw std::invalid_argument("a viewer link needs the main queue");
  if (!dependencies.queue) {
    dependencies.queue = SerialQueue::make("tessaranth.viewer.link", Clock::system(),
                                           SerialQueue::Threading::linkThread);
  }
  if (!dependencies.routes) {
    // The network's routes need the concrete SerialQueue, so an executor of another kind has to
    // bring its own routes.
    auto serial = std::dynamic_pointer_cast<SerialQueue>(dependencies.queue);
    if (!serial) throw std::invalid_argument("a viewer link on a test queue needs its routes");
    dependencies.routes = ViewerRoutes::network(std::move(serial));
  }
  // Owned by a shared_ptr from the start: the queued tasks rely on weak_from_this(), which yields
  // nothing for an object owned any other way.
  return std::make_shared<ViewerLink>(Token{}, std::move(hostId), std::move(store),
                                      std::move(nearby), std::move(ownHostId),
                                      std::move(dependencies));
}

ViewerLink::ViewerLink(Token, std::string hostId, std::shared_ptr<ViewerStore> store,
                       std::shared_ptr<NearbyCache> nearby, Bytes ownHostId,
                       Dependencies dependencies)
    : hostId_(std::move(hostId)),
      store_(std::move(store)),
      nearby_(std::move(nearby)),
      ownHostId_(std::move(ownHostId)),
      main_(std::move(dependencies.main)),
      q_(std::move(dependencies.queue)),
      routes_(std::move(dependencies.routes)),
      makePathMonitor_(std::move(dependencies.makePathMonitor)),
      makeWakeSignal_(std::move(dependencies.makeWakeSignal)),
      forcePath_(std::move(dependencies.forcePath)) {
  // This computer's uplink may be a slow one: its socket is sent no more than a small far end
  // holds until the host's pace is known.
  sender_.sizeSendBufferFromStart(true);
}

ViewerLink::~ViewerLink() {
  if (!conn_ && !connector_ && !probe_) return;
  // What is left closes without a word, on the queue it lives on (the last holder of the link
  // may be on any thread).
  q_->async([q = q_, conn = conn_, connector = connector_, probe = probe_] {
    if (connector) connector->cancel();
    if (probe) probe->cancel();
    if (conn) {
      conn->onClose = nullptr;
      conn->onFrame = nullptr;
      conn->close();
    }
  });
}

std::optional<std::string> ViewerLink::forcePathFromEnvironment() {
  // The initialiser runs once even when threads race, so every link that takes the default sees
  // the same value.
  static const std::optional<std::string> value = []() -> std::optional<std::string> {
    const char* text = std::getenv("TESSARANTH_VIEWER_PATH");
    if (!text) return std::nullopt;
    return std::string(text);
  }();
  return value;
}

void ViewerLink::setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

void ViewerLink::start() {
  q_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->doStart();
  });
}

void ViewerLink::stop(bool end) {
  q_->async([weak = weak_from_this(), end] {
    if (auto self = weak.lock()) self->doStop(end);
  });
}

void ViewerLink::send(MsgType type, Bytes payload) {
  q_->async([weak = weak_from_this(), type, payload = std::move(payload)] {
    if (auto self = weak.lock()) self->sendRaw(byteOf(type), payload);
  });
}

void ViewerLink::sendWatched(MsgType type, Bytes payload,
                             std::function<void(bool reached)> settled) {
  q_->async([weak = weak_from_this(), type, payload = std::move(payload),
             settled = std::move(settled)]() mutable {
    auto self = weak.lock();
    // Without a transport the caller hears of the failure at once, and the payload is not kept for
    // the next link.
    if (!self || !self->conn_) {
      if (settled) settled(false);
      return;
    }
    // Watched before it is sent: it may be handed over, or dropped, from inside sendRaw. Where
    // it begins: everything sent before it, what still waits to be sent included.
    const std::uint64_t begins = self->conn_->sentBytes() + self->sender_.unsentBytes();
    // With 1000 bytes sent and 200 still waiting, `begins` is 1200.
    const std::uint64_t serial = self->watched_.watch(std::move(settled), begins,
                                                      static_cast<std::uint64_t>(payload.size()));
    self->sendRaw(byteOf(type), payload, [weak, serial](bool handed) {
      if (auto self = weak.lock())
        self->watched_.handed(serial, handed && self->conn_ ? self->conn_.get() : nullptr);
    });
  });
}

std::optional<SessionLink::Upload> ViewerLink::upload() const {
  std::lock_guard lock(readings_);
  return upload_;
}

// Cancels clipboard transfers. Records that have not begun are simply taken out of the outbox; one
// that is partly sent cannot be withdrawn, so the link is closed to be rid of it.
void ViewerLink::stopWatched() {
  q_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self || self->watched_.empty()) return;
    const auto clipboard = [](std::uint8_t t) {
      return t == byteOf(MsgType::clipboardIn) || t == byteOf(MsgType::clipboardImageIn);
    };
    // Those that have not begun go unsent and are settled from inside.
    self->sender_.dropWaiting(clipboard);
    const bool underWay = self->conn_ && self->sender_.holds(clipboard);
    if (underWay) {
      Log::info("viewer: the clipboard's pieces stop halfway: the link starts again without it");
      self->closeConn(ViewerLinkError::cancelled);
    } else {
      self->settleWatched(true);
    }
  });
}

void ViewerLink::settleWatched(bool dropping) {
  // A transport that has closed has nothing reached.
  const std::optional<std::uint64_t> acknowledged =
      conn_ ? std::optional<std::uint64_t>(conn_->sendProgress().acknowledged) : std::nullopt;
  watched_.settle(acknowledged, dropping);
  std::optional<Upload> upload;
  // The reading is replaced on each call, so upload() goes back to nothing once no watched record
  // has progress to report.
  if (const auto progress = watched_.progress(acknowledged.value_or(0)))
    upload = Upload{progress->done, progress->size};
  // Locked only after settle() has returned: the mutex is not recursive, so anything run from
  // inside settle() can still call upload() without a deadlock.
  std::lock_guard lock(readings_);
  upload_ = upload;
}

void ViewerLink::send(std::uint8_t op, FilePayload payload) {
  // Held by a pointer: a queued task must be copyable, the payload is not. A lent chunk goes back
  // to its shelf once sealed.
  q_->async(
      [weak = weak_from_this(), op, payload = std::make_shared<FilePayload>(std::move(payload))] {
        if (auto self = weak.lock()) {
          self->sendRaw(fileOpByte(FileOpDirection::clientToHost, op), payload->view());
        }
        *payload = FilePayload();
      });
}

void ViewerLink::setVideoOnScreen(bool onScreen) {
  std::lock_guard lock(readings_);
  videoOnScreen_ = onScreen;
}

void ViewerLink::setHostSaysBye(bool says) { hostSaysBye_ = says; }

void ViewerLink::setHostTakesPieces(bool takes) { sender_.setPieces(takes); }

void ViewerLink::dropForTest() {
  q_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->conn_) self->closeConn(ViewerLinkError::closed);
  });
}

std::int64_t ViewerLink::offset() const {
  std::lock_guard lock(readings_);
  return offset_;
}

SessionLink::Liveness ViewerLink::liveness() const {
  std::lock_guard lock(readings_);
  return Liveness{rttMs_, rxRate_};
}

// Reads an atomic and the clock, so it needs no hop to the queue. Before the first link it counts
// from the zero value of MonoTime and says nothing about the host.
Duration ViewerLink::silence() const { return q_->clock().now() - lastHeard_.load(); }

bool ViewerLink::filesHello() const {
  std::lock_guard lock(readings_);
  return saidFilesHello_;
}

FileLink::Pressure ViewerLink::filePressure() const {
  std::lock_guard lock(readings_);
  return Pressure{pendingBytes_, videoOnScreen_};
}

// Has to agree with the relay test in connect(): both go by the forced path, the stored address
// and relayRoomUrl().
bool ViewerLink::triesRelay() const {
  if (forcePath_ == "direct") return false;
  const auto host = store_->host(hostId_);
  return host && host->relayUrl && relayRoomUrl(*host->relayUrl).has_value();
}

std::string ViewerLink::fileLinkName() const {
  if (auto host = store_->host(hostId_)) return host->name;
  return "the other computer";
}

std::vector<DirectEndpoint> ViewerLink::candidates(const ViewerHost& host,
                                                   const NearbyCache& nearby) {
  std::vector<DirectEndpoint> out;
  if (host.port == 0) return out;
  // The first occurrence wins, which keeps the order of preference: with A as the last address and
  // B and A stored, the result is A, B.
  auto add = [&out](DirectEndpoint endpoint) {
    for (const auto& known : out) {
      if (known == endpoint) return;
    }
    out.push_back(std::move(endpoint));
  };
  if (host.lastAddress) add(DirectEndpoint::from(*host.lastAddress, host.port));
  if (auto service = nearby.endpoint(host.id)) add(*service);
  for (const auto& address : host.addresses) add(DirectEndpoint::from(address, host.port));
  return out;
}

std::string ViewerLink::shortId() const { return hostId_.substr(0, 8); }

// Reports changes only; a repeated state is swallowed. published_ changes here at once, ahead of
// the callback on the main queue, because connect() and dropped() decide by it.
void ViewerLink::publish(const State& state) {
  if (state == published_) return;
  published_ = state;
  main_->async([weak = weak_from_this(), state] {
    auto self = weak.lock();
    if (self && self->callbacks_.onState) self->callbacks_.onState(state);
  });
}

void ViewerLink::doStart() {
  if (wanted_) return;
  wanted_ = true;
  attempt_ = 0;
  refusals_ = 0;
  quickDrops_.clear();
  // A link that ended by itself, such as one whose host was forgotten, clears wanted_ without
  // taking its watchers down, so they may still be there from the last run.
  unwatch();
  watchNetwork();
  published_ = State::connecting();
  // Posted directly and not through publish(): published_ starts out as connecting, so publish()
  // would see no change and stay silent on the first start.
  main_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->callbacks_.onState) self->callbacks_.onState(State::connecting());
  });
  connect();
}

void ViewerLink::doStop(bool end) {
  // Sent while conn_ and the sender are still in place; dropped() at the end takes both away.
  if (end && conn_) sendRaw(byteOf(MsgType::end), {});
  wanted_ = false;
  // Makes a race still in flight stale: if it wins after this, raceDone() closes its transport and
  // changes nothing else.
  ++generation_;
  cancelRetry();
  if (auto connector = std::exchange(connector_, nullptr)) connector->cancel();
  if (auto probe = std::exchange(probe_, nullptr)) probe->cancel();
  unwatch();
  if (auto transport = conn_) {
    // Cleared first, so that this close is no drop; the end record leaves before it.
    transport->onClose = nullptr;
    auto closeIt = [transport] { transport->close(); };
    if (end) {
      // The closure owns the transport through the 150 ms the end record is given to leave, since
      // dropped() lets go of conn_ right away.
      q_->after(kEndCloseDelay, std::move(closeIt));
    } else {
      q_->async(std::move(closeIt));
    }
  }
  // With onClose cleared the close reports nothing, so the cleanup is done here. wanted_ is
  // already false, which is what lets it publish "Disconnected" if the link was online.
  dropped();
}

// Copies all a handshake needs into the closure, so each route can make its own handshake without
// reaching back to the link or the store. `own` stays empty when this computer has no identity as
// a host.
std::function<ClientHandshake()> ViewerLink::resumeHandshakes(const Bytes& key) const {
  const Bytes deviceId = store_->deviceId();
  const Bytes expected = fromHex(hostId_).value_or(Bytes());
  std::optional<Bytes> own;
  if (!ownHostId_.empty()) own = ownHostId_;
  return [deviceId, key, expected, own] {
    return ClientHandshake::resume(deviceId, key, expected, own);
  };
}

// Starts a race unless one is running or a transport is adopted, so surplus calls do nothing. A
// missing host or key clears wanted_, which stops further tries until start() is called again.
void ViewerLink::connect() {
  if (!wanted_ || conn_ || connector_) return;
  const auto host = store_->host(hostId_);
  const auto key = host ? store_->lookupKey(hostId_) : ViewerStore::KeyLookup{};
  if (host && !key.key && key.keyringUnreachable) {
    // The key may well be there: only pairing again would be wrong.
    wanted_ = false;
    publish(State::keyringUnreachable(std::string(kNoKeyring)));
    return;
  }
  if (!host || !key.key) {
    wanted_ = false;
    publish(State::failed(std::string(kForgotten), true));
    return;
  }
  ++attempt_;
  ++generation_;
  // established() resets the count to 0, so the first race after a link makes it 1 and publishes
  // nothing here; "Reconnecting…" comes from the second race on.
  if (attempt_ >= 2 && published_.isOnline()) publish(State::relinking("Reconnecting…"));

  ViewerConnector::Options options;
  if (forcePath_ != "relay") options.direct = candidates(*host, *nearby_);
  if (forcePath_ != "direct" && host->relayUrl) {
    // Anything but a well-formed room address on the relay is no route.
    options.relay = relayRoomUrl(*host->relayUrl);
  }
  options.makeHandshake = resumeHandshakes(*key.key);
  options.commit = true;
  options.timeout = kRaceTimeout;
  options.completion = [weak = weak_from_this(),
                        generation = generation_](ViewerConnector::Result result) {
    if (auto self = weak.lock()) {
      self->raceDone(generation, std::move(result));
    } else if (auto* won = std::get_if<ViewerWon>(&result)) {
      // With the link gone no one will adopt the winner, so its transport is closed here.
      won->transport->close();
    }
  };
  connector_ = ViewerConnector::make(q_, routes_, std::move(options));
  // Held here too: a race without any route reports before start() returns.
  auto connector = connector_;
  connector->start();
}

void ViewerLink::raceDone(std::uint64_t generation, ViewerConnector::Result result) {
  if (generation != generation_) {
    // A stale race: what it holds is closed, nothing else changes.
    if (auto* won = std::get_if<ViewerWon>(&result)) won->transport->close();
    return;
  }
  // The connector is inside its completion: it goes once that has returned.
  q_->async([finished = std::exchange(connector_, nullptr)] {});
  if (auto* won = std::get_if<ViewerWon>(&result)) {
    established(std::move(*won));
  } else {
    attemptFailed(std::get<ViewerError>(result));
  }
}

void ViewerLink::established(ViewerWon won) {
  if (!wanted_) {
    won.transport->close();
    return;
  }
  conn_ = won.transport;
  // The c2s key seals what goes out and the s2c key opens what comes in. Both are installed before
  // onFrame is set below, because received() discards frames while the inbox has no key.
  sender_.start(conn_, won.keys.c2s, [this](const CryptoError& error) { closeConn(error); });
  inbox_.useKey(won.keys.s2c);
  attempt_ = 0;
  refusals_ = 0;
  hasBeenOnline_ = true;
  onlineAt_ = q_->clock().now();
  // Starts from the transport's present counters and not from zero, since the handshake has
  // already moved bytes over it.
  watch_.start(onlineAt_, conn_->arrivedBytes(), conn_->sendProgress().acknowledged);
  lastHeard_ = watch_.lastHeard();
  // The best round trip of an earlier route says nothing about this one; no measurement can exceed
  // this value.
  bestRttUs_ = UINT64_MAX;
  {
    std::lock_guard lock(readings_);
    saidFilesHello_ = false;
    pendingBytes_ = 0;
  }
  // A socket that could not name its peer ("?") leaves no address to store.
  std::optional<std::string> stored = won.address;
  if (stored == "?") stored.reset();
  // A relayed link has no address either, so the store then hears of the link without one.
  store_->linked(hostId_, stored);

  std::weak_ptr<ViewerLink> weak = weak_from_this();
  std::weak_ptr<FrameTransport> weakConn = conn_;
  // Both references are weak: the transport holds this closure, and a strong reference to it would
  // be a cycle that keeps it alive. The comparison with conn_ drops frames from a transport that
  // is no longer the adopted one.
  conn_->onFrame = [weak, weakConn](Bytes frame) {
    auto self = weak.lock();
    auto transport = weakConn.lock();
    if (self && transport && transport == self->conn_) self->received(transport, std::move(frame));
  };
  conn_->onClose = [weak, weakConn](std::optional<LinkError> error) {
    auto self = weak.lock();
    auto transport = weakConn.lock();
    if (!self || !transport || transport != self->conn_) return;
    std::optional<ViewerError> cause;
    if (error) cause = ViewerError(std::move(*error));
    self->lost(cause);
  };
  conn_->onWritten = [weak, weakConn] {
    auto self = weak.lock();
    auto transport = weakConn.lock();
    if (!self || !transport || transport != self->conn_) return;
    // Once the transport has written something, the sender may hand over more. This comes before
    // the reading below because it changes what is queued; it may also close the link on a sealing
    // error, and queuedHere() gives 0 without a transport.
    self->sender_.pump();
    std::lock_guard lock(self->readings_);
    self->pendingBytes_ = static_cast<std::int64_t>(self->queuedHere());
  };

  const auto host = store_->host(hostId_);
  const std::string name = host ? printable(host->name) : shortId();
  // No address at all means the relay. A direct peer that could not be named still has the address
  // "?" and so counts as direct.
  const bool relayed = !won.address.has_value();
  Log::info("viewer: linked to " + name + " via " +
            (won.address ? printable(*won.address) : std::string("the relay")));
  publish(State::online(relayed, won.address.value_or("relay")));
  if (relayed) {
    // Only a relayed link looks for a better route; the first look is due 10 s after linking.
    nextProbe_ = q_->clock().now() + kFirstProbe;
  } else {
    nextProbe_.reset();
  }
  startTimer();
  // Runs on this queue while the state above travels to the main queue, so listeners can't count
  // on an order between the two.
  if (callbacks_.onOnline) callbacks_.onOnline(relayed);
}

// The single way out for records. Pings and frame acknowledgements take the control lane, input
// gets the lane inputLane_ picks, and the rest waits its turn in the ordered lane.
void ViewerLink::sendRaw(std::uint8_t type, ByteView payload, LinkSender::Handed handed) {
  if (!conn_ || !sender_.started()) {
    // Answered even when nothing is sent, as callers such as sendWatched() wait for it to settle
    // their record.
    if (handed) handed(false);
    return;
  }
  // Answers the host waits for, so that its silence is counted only once it could answer.
  const bool control = type == byteOf(MsgType::ping) || type == byteOf(MsgType::frameAck);
  // Only the latest clipboard is the clipboard: one still waiting whole gives way.
  const auto clipboard = [](std::uint8_t t) {
    return t == byteOf(MsgType::clipboardIn) || t == byteOf(MsgType::clipboardImageIn);
  };
  // Has to come before the send below: afterwards the new record would match the filter too and be
  // dropped with the old one.
  if (clipboard(type)) sender_.dropWaiting(clipboard);
  LinkSender::Lane lane = control ? LinkSender::Lane::control : LinkSender::Lane::ordered;
  if (InputLane::isInput(type)) {
    // The choice depends on whether a clipboard is still on its way, because a paste chord that
    // overtook it would paste what the host had before.
    lane = inputLane_.lane(type, payload, sender_.holds(clipboard));
    if (lane == LinkSender::Lane::ordered) {
      // Held behind the clipboard: counted until handed over or dropped with the link.
      handed = [this, handed = std::move(handed)](bool was) {
        inputLane_.handed();
        if (handed) handed(was);
      };
    }
  }
  sender_.send(type, payload, lane, std::move(handed));
  std::lock_guard lock(readings_);
  pendingBytes_ = static_cast<std::int64_t>(queuedHere());
}

std::size_t ViewerLink::pendingHere() const { return conn_ ? sender_.unsentBytes() : 0; }

std::size_t ViewerLink::queuedHere() const { return conn_ ? sender_.queuedBytes() : 0; }

// Takes one frame from the adopted transport, opens it and sorts it by type: the clock echo and
// the status record are handled here, the rest goes to the session. A frame counts as a sign of
// life before it is opened, so a piece of a large record does too.
void ViewerLink::received(const std::shared_ptr<FrameTransport>& from, Bytes frame) {
  watch_.heard(q_->clock().now(), from->receivedBytes());
  lastHeard_ = watch_.lastHeard();
  rxBytes_ += static_cast<std::int64_t>(frame.size()) + 4;
  if (!inbox_.keyed()) return;
  std::optional<RecordInbox::Record> record;
  try {
    record = inbox_.open(frame, *from);
  } catch (const CryptoError& error) {
    Log::info("viewer: bad record from the host: " + error.describe());
    // Records follow one another under one key, so the link ends with the first that can't be
    // opened and nothing after it is read.
    closeConn(error);
    return;
  } catch (const WireError& error) {
    Log::info("viewer: bad record from the host: " + error.describe());
    closeConn(error);
    return;
  }
  // Only now may the buffer go back to the transport: open() has read it, and nothing below refers
  // to it.
  from->recycle(std::move(frame));
  {
    std::lock_guard lock(readings_);
    pendingBytes_ = static_cast<std::int64_t>(queuedHere());
  }
  // A piece of a large record: the whole goes on below once its last piece is in.
  if (!record) return;
  const Bytes& plain = record->plain();
  // The first byte is the type and the rest the body, so 5 bytes of plain text make a body of 4. A
  // record therefore holds at least its type byte.
  const std::uint8_t type = plain[0];
  const ByteView body(plain.data() + 1, plain.size() - 1);
  if (type == kPong) {
    pong(body);
    return;
  }
  // Copied because the payload is given away, while the record's bytes lie in storage the inbox
  // uses again. The pong above is read in place.
  Bytes payload(body.begin(), body.end());
  if (type == kStatus) {
    statusRecord(std::move(payload));
    return;
  }
  if (type == kFilesHello) {
    std::lock_guard lock(readings_);
    // Noted for filesHello() and then passed on as well, like any other record.
    saidFilesHello_ = true;
  }
  if (callbacks_.onRecord) callbacks_.onRecord(type, std::move(payload));
}

void ViewerLink::statusRecord(Bytes payload) {
  const JsonValue object = jsonObject(payload);
  const auto bye = object.find("bye");
  // Only a non-empty string ends the link; a missing "bye", a number or "" leaves an ordinary
  // status for the session.
  if (bye == object.end() || !bye->is_string() || bye->get_ref<const std::string&>().empty()) {
    if (callbacks_.onRecord) callbacks_.onRecord(kStatus, std::move(payload));
    return;
  }
  const std::string text = peerText(bye->get_ref<const std::string&>(), kMaxPeerSentence);
  Log::info("viewer: the host ended the link: " + printable(text));
  // Cleared before the close, so that the drop it causes can't start another race: connect()
  // returns at once when the link is not wanted.
  wanted_ = false;
  if (callbacks_.onRecord) callbacks_.onRecord(kStatus, std::move(payload));
  // Published before the close: dropped() replaces only an online state with "Disconnected", so
  // the host's own words stay.
  publish(State::ended(text));
  if (conn_) conn_->close();
}

void ViewerLink::closeConn(const ViewerError& error) {
  // The copy keeps the transport alive to the end of this call, whatever happens to conn_
  // meanwhile.
  auto transport = conn_;
  if (!transport) return;
  // The drop is handled here with the link's own reason, which a transport cannot carry.
  transport->onClose = nullptr;
  if (const auto* cause = error.transport()) {
    transport->close(*cause);
  } else {
    transport->close();
  }
  // With onClose cleared the transport stays silent, so the drop is handled once, from here.
  lost(error);
}

void ViewerLink::dropped() {
  timer_.cancel();
  // Settled while conn_ is still set, so that records the host has acknowledged whole count as
  // reached. Without conn_ there is no acknowledged count, and they would be taken for lost.
  settleWatched(true);
  // What waited for the gone transport goes with it; the next link says again what it takes.
  sender_.stop();
  inbox_.clear();
  // Its callbacks stay (this may run inside one of them) but find it no longer adopted, so a
  // later close reports nothing.
  const bool had = std::exchange(conn_, nullptr) != nullptr;
  if (auto probe = std::exchange(probe_, nullptr)) probe->cancel();
  {
    // The hello was said on the transport that is gone.
    std::lock_guard lock(readings_);
    pendingBytes_ = 0;
    saidFilesHello_ = false;
  }
  // doStop() can come here during a race, with no transport adopted; onOffline is then left out,
  // as no onOnline went before it.
  if (had && callbacks_.onOffline) callbacks_.onOffline();
  if (!wanted_ && published_.isOnline()) publish(State::relinking("Disconnected"));
}

}  // namespace tessaranth
