/*
 * Holds one control WebSocket to a relay on a serial queue and turns what arrives on it into
 * callbacks on the owner's executor. start() sets up the ticker and the monitors and makes the
 * first attempt; after that lost sockets, ticks, path changes and wakes lead back to connect(),
 * which replaces the socket and raises generation_ so that handlers of earlier sockets are
 * ignored. Texts pass through received() and readControlText() to the tell functions, and state
 * changes through publish(). Data connections are built apart from all this, from fields that do
 * not change.
 */
#include "wire/relay_client.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "wire/crypto.h"
#include "wire/json.h"
#include "wire/log.h"

namespace tessaranth {
namespace {

constexpr Duration kTick = seconds(5);
// The ping, pong and connect limits are tested only in tick(), so each takes effect up to about
// one kTick late.
constexpr Duration kPingAfter = seconds(25);
constexpr Duration kPongLimit = seconds(10);
constexpr Duration kConnectLimit = seconds(20);
constexpr Duration kMaxBackoff = seconds(30);
constexpr std::uint16_t kReplacedCode = 4000;
constexpr std::string_view kAccessKeyPrefix = "ts-relay-v1-";

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string lowercased(std::string text) {
  // Only ASCII letters change, whatever the locale; other bytes pass through as they are.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// Exactly 32 hexadecimal digits, either letter case: a channel name the relay may announce.
bool isChannel(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return isLowerHex(c) || (c >= 'A' && c <= 'F');
         });
}

// The host of a "scheme://host[:port]/..." address, without IPv6 brackets, lower-cased.
std::string hostOf(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  auto authority = address.substr(scheme + 3);
  // The path, query and fragment go first, so that an "@" or ":" inside them is not taken for part
  // of the authority.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Anything up to the last "@" is user information: "localhost@example:80" must give "example",
  // not "localhost".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  // An IPv6 host has colons of its own, so the bracket ends it instead of the first colon:
  // "[::1]:8080" gives "::1".
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    return lowercased(std::string(
        authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
  }
  return lowercased(std::string(authority.substr(0, authority.find(':'))));
}

// Judges the text alone, without a lookup: another name that happens to resolve to this machine
// counts as remote.
bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    // The whole 127 block is loopback, not just one address. ntohl puts the first octet in the top
    // byte on any byte order.
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.x.x
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

// ---- Process-wide values ----

std::optional<std::string> RelayClient::baseFrom(const char* value, std::string_view builtIn) {
  if (!value || *value == '\0') return std::string(builtIn);
  std::string text = value;
  if (text == "off") return std::nullopt;
  // Addresses are made by appending "/v1/host/", so a slash left here would be doubled.
  if (text.ends_with('/')) text.pop_back();
  return text;
}

const std::optional<std::string>& RelayClient::base() {
  // A local static is set up once, even with several threads calling, so later changes to the
  // environment have no effect.
  static const std::optional<std::string> value =
      baseFrom(std::getenv("TESSARANTH_RELAY"), TESSARANTH_RELAY_BASE);
  return value;
}

bool RelayClient::isAccessKey(std::string_view text) {
  // The length test comes first and keeps the iterator arithmetic below inside the text: 12
  // characters of prefix and 16 digits make 28.
  return text.size() == kAccessKeyPrefix.size() + 16 && text.starts_with(kAccessKeyPrefix) &&
         std::all_of(text.begin() + kAccessKeyPrefix.size(), text.end(), isLowerHex);
}

const std::string& RelayClient::accessKey() {
  // The one place the key comes from: the build's key, or the environment's for another relay.
  static const std::string value =
      accessKeyFrom(std::getenv("TESSARANTH_RELAY_KEY"), TESSARANTH_RELAY_KEY);
  return value;
}

// An absent or empty value selects the built-in key without a log line. The built-in key is
// returned as given, with no format test.
std::string RelayClient::accessKeyFrom(const char* value, std::string_view builtIn) {
  if (value && *value) {
    if (isAccessKey(value)) return std::string(value);
    // The value itself is a secret: the line only says what is wrong with it.
    Log::info(
        "relay: TESSARANTH_RELAY_KEY is not a relay access key (\"ts-relay-v1-\" and 16 "
        "lower-case hexadecimal digits); using the built-in key");
  }
  return std::string(builtIn);
}

// The hash is one-way, so the room can stand in addresses and log lines while the secret itself
// travels only in a request header.
std::string RelayClient::room(ByteView secret) { return hex(crypto::sha256(secret)); }

bool RelayClient::isDeviceId(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), isLowerHex);
}

std::string RelayClient::describe(const std::optional<LinkError>& error) {
  if (error) {
    if (const auto* closed = error->relayClosed()) {
      if (closed->code == kReplacedCode) {
        return "Another copy of Vembarlow on this computer is using anywhere access";
      }
      // The relay's own words are shown to the user unchanged when it gave any.
      return closed->reason.empty() ? "The relay closed the connection" : closed->reason;
    }
    if (const auto* network = error->network()) {
      switch (network->category) {
        case NetworkError::Category::system:
          if (network->code == std::errc::network_down ||
              network->code == std::errc::network_unreachable ||
              network->code == std::errc::not_connected ||
              network->code == std::errc::host_unreachable) {
            return "No internet connection";
          }
          // Other system errors, a refused connection for instance, end at the general sentence
          // below.
          break;
        case NetworkError::Category::resolver:
          return "Can't look up the relay (no internet?)";
        case NetworkError::Category::tls:
          return "Couldn't make a secure connection to the relay";
        default:
          break;
      }
    }
  }
  return "Can't reach the relay";
}

bool RelayClient::sendsSecretInClear(std::string_view base) {
  if (!base.starts_with("ws://")) return false;
  return !isLoopbackHost(hostOf(base));
}

// ---- Life cycle ----

std::shared_ptr<RelayClient> RelayClient::make(Bytes secret, Executor& main,
                                               Dependencies dependencies) {
  // The Token parameter lets make_shared use a public constructor while callers go through make().
  // A shared_ptr must own the client, because start(), stop() and wake() call shared_from_this().
  return std::make_shared<RelayClient>(Token{}, std::move(secret), main, std::move(dependencies));
}

std::shared_ptr<RelayClient> RelayClient::make(Bytes secret, Executor& main) {
  return make(std::move(secret), main, Dependencies{});
}

// Members are initialised in the order the class declares them: room_ reads secret_ and lastPing_
// reads queue_, so secret_ and queue_ must stay declared before them.
RelayClient::RelayClient(Token, Bytes secret, Executor& main, Dependencies dependencies)
    : secret_(std::move(secret)),
      room_(room(secret_)),
      base_(std::move(dependencies.base)),
      accessKey_(std::move(dependencies.accessKey)),
      extraTrustAnchorPem_(std::move(dependencies.extraTrustAnchorPem)),
      main_(main),
      queue_(dependencies.queue ? std::move(dependencies.queue)
                                : SerialQueue::make("tessaranth.relay")),
      makePathMonitor_(std::move(dependencies.makePathMonitor)),
      makeWakeSignal_(std::move(dependencies.makeWakeSignal)),
      lastPing_(queue_->clock().now()) {
  if (base_ && sendsSecretInClear(*base_)) {
    Log::info(
        "relay: warning: the relay address uses plain ws:// to another machine; the room secret "
        "travels unencrypted");
  }
}

RelayClient::~RelayClient() = default;

void RelayClient::start() {
  // The task holds a strong reference, so the client lives at least until it has run.
  queue_->async([self = shared_from_this()] {
    if (self->running_ || !self->base_) return;
    self->running_ = true;
    // With an invalid address the client still counts as running, but connect() returns at its own
    // test and the published state stays off.
    if (!WebSocketConnection::isValidUrl(*self->base_ + "/v1/host/" + self->room_)) {
      Log::info("relay: the relay address is not a valid ws:// or wss:// address; not connecting");
    }
    self->watch();
    self->connect("start");
  });
}

void RelayClient::stop() {
  queue_->async([self = shared_from_this()] {
    if (!self->running_) return;
    self->running_ = false;
    // Must come before close(): the closing socket's onClose then finds a newer generation and
    // does not enter lost().
    ++self->generation_;
    self->retry_.cancel();
    self->ticker_.cancel();
    self->monitor_.reset();
    // After a restart the first path report is a new baseline again and does not count as a
    // change.
    self->lastPath_.reset();
    self->wakeSignal_.reset();
    // Moving the pointer out first leaves control_ empty while close() runs.
    if (auto control = std::move(self->control_)) control->close();
    self->ready_ = false;
    self->connectStartedAt_.reset();
    self->tellStandby({});
    self->publish(State::off());
  });
}

RelayClient::Headers RelayClient::headers() const {
  return {{"X-Tessaranth-Key", accessKey_}, {"X-Room-Secret", hex(secret_)}};
}

void RelayClient::watch() {
  // The client owns the timer and both monitors, so strong references in their callbacks would
  // form a cycle and keep it alive for good.
  std::weak_ptr<RelayClient> weak = weak_from_this();
  ticker_ = queue_->every(
      kTick,
      [weak] {
        if (auto self = weak.lock()) self->tick();
      },
      kTick);
  // Both sources report on threads of their own; the work belongs on the queue.
  if (makePathMonitor_) {
    monitor_ = makePathMonitor_();
    if (monitor_) {
      // The queue is captured on its own so that the monitor's thread never has to touch the
      // client; the weak pointer is locked only once on the queue.
      monitor_->start([weak, queue = queue_](const NetworkPath& path) {
        queue->async([weak, path] {
          if (auto self = weak.lock()) self->pathChanged(path);
        });
      });
    }
  }
  if (makeWakeSignal_) {
    wakeSignal_ = makeWakeSignal_();
    if (wakeSignal_) {
      wakeSignal_->start([weak, queue = queue_] {
        queue->async([weak] {
          if (auto self = weak.lock()) self->woke();
        });
      });
    }
  }
}

// ---- The control channel ----

void RelayClient::connect(const std::string& reason) {
  // Also stops a retry whose task still gets to run after stop().
  if (!running_ || !base_) return;
  auto address = *base_ + "/v1/host/" + room_;
  if (!WebSocketConnection::isValidUrl(address)) return;
  // An attempt made for another reason, such as a wake, replaces the pending retry; otherwise that
  // retry would later tear down the new socket.
  retry_.cancel();
  // Raised before the old socket is closed, since an onClose coming out of close() would otherwise
  // pass the generation test and schedule a retry against this attempt.
  auto generation = ++generation_;
  connectStartedAt_ = queue_->clock().now();
  // The old channel's callbacks carry an old generation from here on and are ignored.
  if (auto old = std::move(control_)) old->close();
  ready_ = false;
  // A reconnection from a working channel keeps showing "ready" until it succeeds or fails.
  if (published_.kind != State::Kind::ready) publish(State::connecting());
  Log::debug([&] { return "relay: connecting (" + reason + ")"; });

  auto control = WebSocketConnection::make(address, headers(), queue_, "relay control", false,
                                           extraTrustAnchorPem_);
  std::weak_ptr<RelayClient> weak = weak_from_this();
  // The handlers belong to a socket that the client owns, so they hold it weakly, and they carry
  // the generation they were made for.
  control->onReady = [weak, generation] {
    if (auto self = weak.lock()) self->channelReady(generation);
  };
  control->onText = [weak, generation](std::string text) {
    auto self = weak.lock();
    if (self && self->generation_ == generation) self->received(text);
  };
  control->onClose = [weak, generation](std::optional<LinkError> error) {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    // Kept alive until this handler returns: we are inside the connection's own close.
    auto closing = std::move(self->control_);
    self->lost(error);
  };
  // Stored before start(), so that a handler running during start() already finds the socket in
  // control_.
  control_ = control;
  control->start();
}

void RelayClient::channelReady(std::uint64_t generation) {
  if (generation != generation_) return;
  ready_ = true;
  connectStartedAt_.reset();
  // The back-off is reset here and not when an attempt begins, so attempts that fail before
  // getting ready keep doubling it.
  backoff_ = seconds(1);
  // A ping left unanswered on the previous socket must not count against this one. With lastPing_
  // set to now, the first ping is due after 25 quiet seconds.
  awaitingPong_ = false;
  lastPing_ = queue_->clock().now();
  publish(State::ready());
  Log::info("relay: ready (room " + room_.substr(0, 8) + ")");
}

RelayClient::ControlText RelayClient::readControlText(std::string_view text) {
  ControlText result;
  // Not JSON, so it has to be recognised before parsing or it would be marked as refused.
  if (text == "pong") return result;
  std::optional<JsonValue> parsed = parseJson(bytesOf(text));
  if (!parsed || !parsed->is_object()) {
    result.refused = true;
    return result;
  }
  const JsonValue& message = *parsed;
  // The keys are tried in the order standby, woke, open, and the first with a well-formed value
  // wins. One item that is not a string rules out the whole standby list. An object that matches
  // no key stays at none without being refused, so received() drops it without a log line.
  if (auto it = message.find("standby");
      it != message.end() && it->is_array() &&
      std::all_of(it->begin(), it->end(), [](const auto& item) { return item.is_string(); })) {
    result.kind = ControlText::Kind::standby;
    for (const auto& item : *it) {
      auto id = lowercased(item.get<std::string>());
      // Malformed ids are left out one by one while the rest of the list counts. Ids that differ
      // only in letter case become one entry.
      if (isDeviceId(id)) result.standby.insert(std::move(id));
    }
    return result;
  }
  if (auto it = message.find("woke"); it != message.end() && it->is_string()) {
    auto id = it->get<std::string>();
    if (isDeviceId(lowercased(id))) {
      auto ok = message.find("ok");
      result.kind = ControlText::Kind::woke;
      // Only the test above uses the lower-cased copy; unlike the standby ids, this one keeps its
      // letter case.
      result.id = std::move(id);
      // A missing "ok", or one that is not a boolean, counts as a failed wake.
      result.ok = ok != message.end() && ok->is_boolean() && ok->get<bool>();
      return result;
    }
  }
  if (auto it = message.find("open"); it != message.end() && it->is_string()) {
    auto channel = it->get<std::string>();
    if (isChannel(channel)) {
      result.kind = ControlText::Kind::open;
      result.id = std::move(channel);
    }
  }
  return result;
}

void RelayClient::received(const std::string& text) {
  if (text == "pong") {
    // lastPing_ stays at the time the ping was sent, so the next ping is timed from the last ping
    // and not from its answer.
    awaitingPong_ = false;
    return;
  }
  ControlText control = readControlText(text);
  switch (control.kind) {
    case ControlText::Kind::standby:
      tellStandby(std::move(control.standby));
      break;
    case ControlText::Kind::woke:
      tellWoke(std::move(control.id), control.ok);
      break;
    case ControlText::Kind::open:
      tellOpen(std::move(control.id));
      break;
    case ControlText::Kind::none:
      // Not the relay's words: dropped, and the link to the relay stays up.
      if (control.refused) {
        Log::info("relay: ignored a control text that is not a JSON object (" +
                  std::to_string(text.size()) + " bytes)");
      }
      break;
  }
}

void RelayClient::lost(const std::optional<LinkError>& error) {
  ready_ = false;
  // Standby news comes only over this channel, so without it the last list can no longer be relied
  // on.
  tellStandby({});
  if (!running_) return;
  // The current value is used before doubling. Losses in a row without a ready channel schedule 1,
  // 2, 4, 8, 16 and then 30 seconds, since 32 is capped.
  auto delay = backoff_;
  backoff_ = std::min(backoff_ * 2, kMaxBackoff);
  // The relay closes with 4000 when another copy took this room over: do not fight it quickly.
  if (error && error->relayClosed() && error->relayClosed()->code == kReplacedCode) {
    // Only this one delay is raised; backoff_ keeps the value worked out above.
    delay = kMaxBackoff;
  }
  Log::info("relay: control socket lost (" + (error ? error->describe() : std::string("closed")) +
            "); retrying in " + std::to_string(static_cast<long long>(toSeconds(delay))) + " s");
  publish(State::failed(describe(error)));
  schedule(delay, "retry");
}

void RelayClient::schedule(Duration delay, const std::string& reason) {
  // At most one retry is pending: a new one takes the place of the old.
  retry_.cancel();
  std::weak_ptr<RelayClient> weak = weak_from_this();
  retry_ = queue_->after(delay, [weak, reason] {
    if (auto self = weak.lock()) self->connect(reason);
  });
}

void RelayClient::tick() {
  if (!running_) return;
  auto now = queue_->clock().now();
  if (ready_ && control_) {
    // While awaitingPong_ is set this is the age of the unanswered ping; otherwise it is the time
    // since the last ping or since the channel became ready.
    auto quiet = now - lastPing_;
    if (awaitingPong_ && quiet > kPongLimit) {
      Log::info("relay: no answer to ping; reconnecting");
      backoff_ = seconds(1);
      // connect() clears ready_, so this branch rests until channelReady() has reset the ping
      // fields for the new socket.
      connect("silent");
    } else if (!awaitingPong_ && quiet >= kPingAfter) {
      lastPing_ = now;
      awaitingPong_ = true;
      control_->sendText("ping");
    }
    return;
  }
  // An attempt that hangs reports neither ready nor closed, so lost() never schedules a retry for
  // it; this test does the work instead.
  if (!ready_ && connectStartedAt_ && now - *connectStartedAt_ > kConnectLimit) {
    Log::info("relay: connect timed out; trying again");
    connectStartedAt_.reset();
    connect("connect timeout");
  }
}

void RelayClient::pathChanged(const NetworkPath& path) {
  auto signature = path.signature();
  // The first report only sets the baseline. A path that is not satisfied is stored without
  // reconnecting, and the next satisfied one is compared with it.
  if (lastPath_ && *lastPath_ != signature && path.status == NetworkPath::Status::satisfied &&
      running_) {
    backoff_ = seconds(1);
    connect("network changed");
  }
  lastPath_ = std::move(signature);
}

void RelayClient::woke() {
  if (!running_) return;
  // The socket is replaced even if it still counts as ready. Leaving it to the ping could take 25
  // seconds of quiet and then the pong limit before a dead one is noticed.
  backoff_ = seconds(1);
  connect("woke");
}

void RelayClient::wake(const std::string& device) {
  queue_->async([self = shared_from_this(), device] {
    if (self->ready_ && self->control_) {
      // Building the text through a JSON value escapes any quotes in the device name.
      JsonValue message = JsonValue::object();
      message["wake"] = device;
      self->control_->sendText(jsonText(message));
    } else {
      // The request is not kept for a later connection; the owner hears of the failure through
      // onWoke, as it would of the relay's answer.
      self->tellWoke(device, false);
    }
  });
}

bool RelayClient::isChannelName(std::string_view text) {
  // Wider than isChannel(), which takes exactly 32 hexadecimal digits, so a channel announced by
  // the relay passes here too.
  return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Reads only members fixed at construction, which is why it needs no hop onto the queue. The
// client keeps no reference to the result: the caller must hold it, and stop() does not reach it.
std::shared_ptr<WebSocketConnection> RelayClient::dataConnection(
    const std::string& channel, std::shared_ptr<SerialQueue> queue) const {
  if (!base_ || !queue) return nullptr;
  // The name becomes a path segment: nothing that could change the address gets in.
  if (!isChannelName(channel)) return nullptr;
  auto address = *base_ + "/v1/host/" + room_ + "/" + channel;
  if (!WebSocketConnection::isValidUrl(address)) return nullptr;
  return WebSocketConnection::make(address, headers(), std::move(queue), "relay", true,
                                   extraTrustAnchorPem_);
}

// ---- Telling the owner ----

void RelayClient::publish(State state) {
  // Whole states are compared, message included, so a second failure with a different sentence is
  // still reported.
  if (state == published_) return;
  published_ = state;
  // The callback is looked up when the task runs on the main executor, and the weak pointer makes
  // the task do nothing if the client has gone by then.
  main_.async([weak = weak_from_this(), state = std::move(state)] {
    auto self = weak.lock();
    if (self && self->onState) self->onState(state);
  });
}

// Repeats are not filtered as in publish(), so the owner may get the empty set several times in a
// row.
void RelayClient::tellStandby(std::set<std::string> devices) {
  main_.async([weak = weak_from_this(), devices = std::move(devices)] {
    auto self = weak.lock();
    if (self && self->onStandby) self->onStandby(devices);
  });
}

void RelayClient::tellWoke(std::string device, bool ok) {
  main_.async([weak = weak_from_this(), device = std::move(device), ok] {
    auto self = weak.lock();
    if (self && self->onWoke) self->onWoke(device, ok);
  });
}

// Passes on the name alone; dataConnection() makes a connection from it.
void RelayClient::tellOpen(std::string channel) {
  main_.async([weak = weak_from_this(), channel = std::move(channel)] {
    auto self = weak.lock();
    if (self && self->onOpen) self->onOpen(channel);
  });
}

}  // namespace tessaranth
