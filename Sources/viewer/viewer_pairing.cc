/*
 * Runs one pairing as a chain of callbacks on a single queue. pair() fills an Attempt, hops onto
 * the queue and starts a connector; raceDone() takes the winning link and its keys; frame() opens
 * records and gathers the key, the name and the information; complete() answers the host and
 * builds the result. Errors, a closed link, the timeout and success all end in finish(), which
 * lets just the first outcome through. The attempt has no lock: once pair() has filled it, its
 * fields are used on that queue alone.
 */
#include "viewer/viewer_pairing.h"

#include <stdexcept>
#include <utility>

#include "base/serial_queue.h"
#include "viewer/client_handshake.h"
#include "viewer/viewer_connector.h"
#include "viewer/viewer_msg.h"
#include "wire/msg_type.h"
#include "wire/peer_text.h"
#include "wire/record_cipher.h"

namespace tessaranth {

namespace {

// Larger host records are read as empty objects: no host needs more to say who it is.
constexpr std::size_t kMaxRecordJson = 64 * 1024;

// The size is tested before parsing: 65536 bytes are still parsed, 65537 are not. An oversized
// hostInfo therefore still counts as received, but brings no name.
JsonValue objectOf(ByteView payload) {
  if (payload.size() > kMaxRecordJson) return JsonValue::object();
  return jsonObject(payload);
}

// A missing key and a value of another type look the same to callers: {"name": 5} reads like {}.
// An empty string is returned as it is.
std::optional<std::string> stringAt(const JsonValue& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// One pairing attempt, confined to its queue. Its 5 s wait holds it; the race and the transport's
// callbacks hold it weakly, except the race's completion, which ends the race's hold on it.
struct ViewerPairing::Attempt : std::enable_shared_from_this<Attempt> {
  Attempt(Context c, std::shared_ptr<Executor> m, Completion done)
      : context(std::move(c)), main(std::move(m)), completion(std::move(done)) {}

  Context context;
  std::shared_ptr<Executor> main;
  Completion completion;
  JsonValue clientInfo;
  std::uint16_t port = 0;
  // The attempt owns the connector while the connector's completion owns the attempt; raceDone()
  // empties this field, which breaks the cycle.
  std::shared_ptr<ViewerConnector> connector;
  bool done = false;

  std::optional<ViewerWon> won;
  std::optional<RecordCipher> tx;
  std::optional<RecordCipher> rx;
  std::optional<Bytes> key;
  std::optional<std::string> name;
  std::optional<JsonValue> info;
  // Starts as the address the caller gave. A record replaces it only with one that passes
  // relayUrlOf(), so a missing or malformed address leaves the earlier one standing.
  std::optional<std::string> relayUrl;

  // `done` is set before the completion is posted, so a timeout or a close that comes after a
  // success returns at once and never touches the moved-out completion.
  void finish(Outcome outcome) {
    if (done) return;
    done = true;
    main->async([completion = std::move(completion), outcome = std::move(outcome)]() mutable {
      if (completion) completion(std::move(outcome));
    });
  }

  void raceDone(ViewerConnector::Result result) {
    // The connector is inside its completion: it goes once that has returned.
    context.queue->async([finished = std::exchange(connector, nullptr)] {});
    if (auto* error = std::get_if<ViewerError>(&result)) {
      finish(*error);
      return;
    }
    won.emplace(std::move(std::get<ViewerWon>(result)));
    // The viewer is the client: it opens with the server-to-client key and seals with the other.
    // Swapped, no record would open.
    rx.emplace(won->keys.s2c);
    tx.emplace(won->keys.c2s);
    std::weak_ptr<Attempt> weak = weak_from_this();
    // The attempt owns the transport through `won`, so a strong capture in its callbacks would
    // keep both alive for good.
    won->transport->onFrame = [weak](Bytes frame) {
      if (auto self = weak.lock()) self->frame(frame);
    };
    won->transport->onClose = [weak](std::optional<LinkError> error) {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        self->finish(ViewerError(std::move(*error)));
      } else {
        self->finish(ViewerError(ViewerLinkError::closed));
      }
    };
    // This timer is not cancelled by success. It keeps the attempt alive for the whole wait, and
    // when it fires late, finish() ignores its outcome.
    context.queue->after(kRecordWait, [self = shared_from_this()] {
      // Cleared before close(), or a close that reports back would reach finish() first and turn
      // the timeout into `closed`.
      self->won->transport->onClose = nullptr;
      self->won->transport->close();
      self->finish(ViewerError(ViewerLinkError::timedOut));
    });
  }

  void frame(const Bytes& sealed) {
    if (done || !rx) return;
    Bytes plain;
    // A frame that does not open is dropped without ending the attempt; the wait goes on.
    try {
      rx->open(sealed, plain);
    } catch (const CryptoError&) {
      return;
    } catch (const WireError&) {
      return;
    }
    if (plain.empty()) return;
    // Byte 0 is the record type. The test for an empty record above keeps size() - 1 from wrapping
    // round.
    const ByteView payload(plain.data() + 1, plain.size() - 1);
    if (plain[0] == byteOf(MsgType::hostInfo)) {
      JsonValue object = objectOf(payload);
      // An empty name counts as none, so the attempt goes on waiting for one from the `paired`
      // record.
      if (auto text = stringAt(object, "name"); text && !text->empty()) {
        name = peerText(*text, kMaxPeerName);
      }
      if (auto url = relayUrlOf(object)) relayUrl = std::move(url);
      info = std::move(object);
    } else if (plain[0] == byteOf(MsgType::paired)) {
      // A 50-byte payload is 32 bytes of key and 18 of JSON; one below 32 bytes is ignored whole.
      if (payload.size() >= 32) {
        key = Bytes(payload.begin(), payload.begin() + 32);
        const JsonValue object = objectOf(payload.subspan(32));
        if (auto text = stringAt(object, "name")) name = peerText(*text, kMaxPeerName);
        if (auto url = relayUrlOf(object)) relayUrl = std::move(url);
      }
    }
    // Tested after each record, so their order does not matter.
    if (key && name && info) complete();
  }

  void complete() {
    JsonValue message = clientInfo.is_object() ? clientInfo : JsonValue::object();
    message["pairOnly"] = true;
    const Bytes json = jsonData(message);
    Bytes record;
    record.reserve(json.size() + 1);
    record.push_back(byteOf(MsgType::clientInfo));
    record.insert(record.end(), json.begin(), json.end());
    try {
      won->transport->send(tx->seal(record));
    } catch (const CryptoError&) {
      // Nothing goes out; the host is told who we are on the first real link.
    }
    // "?" is no address to store: it leaves `addresses` empty and `lastAddress` unset.
    std::optional<std::string> address = won->address;
    if (address == "?") address.reset();
    ViewerHost host;
    host.id = hex(won->hostId);
    host.name = *name;
    host.port = won->port.value_or(port);
    if (address) host.addresses = {*address};
    host.lastAddress = address;
    host.relayUrl = relayUrl;
    host.pairedAt = context.queue->clock().wallNow();
    host.os = stringAt(*info, "os");
    host.desktop = stringAt(*info, "desktop");
    won->transport->onClose = nullptr;
    // The delay gives the record just sent time to leave. The task holds the transport itself, so
    // the close does not depend on the attempt.
    context.queue->after(kCloseDelay, [transport = won->transport] { transport->close(); });
    finish(Result{std::move(host), *key});
  }
};

void ViewerPairing::pair(std::vector<DirectEndpoint> endpoints, std::optional<std::string> relay,
                         std::uint16_t port, std::string code, Bytes deviceId, Bytes ownHostId,
                         JsonValue clientInfo, Completion completion, Dependencies dependencies) {
  Context context = dependencies.makeContext ? dependencies.makeContext() : networkContext();
  auto attempt =
      std::make_shared<Attempt>(context, std::move(dependencies.main), std::move(completion));
  attempt->clientInfo = std::move(clientInfo);
  attempt->port = port;
  // Copied here because `relay` is moved into the task below.
  attempt->relayUrl = relay;
  context.queue->async([attempt, endpoints = std::move(endpoints), relay = std::move(relay),
                        code = std::move(code), deviceId = std::move(deviceId),
                        ownHostId = std::move(ownHostId)]() mutable {
    std::optional<Bytes> own;
    if (!ownHostId.empty()) own = std::move(ownHostId);
    ViewerConnector::Options options;
    options.direct = std::move(endpoints);
    options.relay = std::move(relay);
    options.makeHandshake = [deviceId = std::move(deviceId), code = std::move(code), own] {
      return ClientHandshake::pair(deviceId, code, own);
    };
    options.commit = true;
    options.timeout = kRaceTimeout;
    options.completion = [attempt](ViewerConnector::Result result) {
      attempt->raceDone(std::move(result));
    };
    attempt->connector =
        ViewerConnector::make(attempt->context.queue, attempt->context.routes, std::move(options));
    // The local copy keeps the connector alive through start(), even if raceDone() empties the
    // field meanwhile.
    auto connector = attempt->connector;
    connector->start();
  });
}

ViewerPairing::Context ViewerPairing::networkContext() {
  auto queue = SerialQueue::make("tessaranth.viewer.pairing");
  auto routes = ViewerRoutes::network(queue);
  return Context{std::move(queue), std::move(routes)};
}

std::optional<std::string> ViewerPairing::relayUrlOf(const JsonValue& object) {
  const auto relay = object.find("relay");
  if (relay == object.end() || !relay->is_object()) return std::nullopt;
  const auto url = stringAt(*relay, "url");
  if (!url) return std::nullopt;
  return relayRoomUrl(*url);
}

}  // namespace tessaranth
