/*
 * Runs a relay on a loopback port for tests: it accepts connections, sorts them by request path
 * into control, data, phone and presence, pairs a phone with a data connection of the same room,
 * and passes messages between the two. One I/O thread owns the peers, the control map and the
 * switches; public methods that change something post work there through run() and wait. What
 * happened to a connection is also written to records_ under a mutex, which the waiting and
 * reading methods look at. A connection goes from acceptNext() to requested(), opened(), message()
 * and ended().
 */
#include "support/relay_server_double.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/relay_server_peer.h"
#include "wire/crypto.h"

namespace tessaranth::test {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Kind = RelayServerDouble::Kind;
using relay::Peer;
using relay::Request;
using relay::Route;

// OpenSSL starts without its exit-time clean-up before anything else uses it (see initOpenSsl).
[[maybe_unused]] const bool kOpenSslReady = (crypto::initOpenSsl(), true);

// lowerOnly refuses A to F. Rooms are checked that way, with 64 digits for a 32-byte digest;
// channels have 32 digits and may use either case.
bool isHex(std::string_view text, std::size_t length, bool lowerOnly) {
  if (text.size() != length) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
  });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts keep bytes above 127 from reaching tolower as negative values, which it
           // does not allow.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Cuts the query off, then matches the prefix and takes what follows it. A host path without a
// second slash is a control connection; with one it is a data connection whose channel is the
// rest. A malformed room or channel leaves the default Route, so a bad path is not an error here.
Route routeOf(std::string_view target) {
  if (auto query = target.find('?'); query != std::string_view::npos) {
    target = target.substr(0, query);
  }
  Route route;
  if (target.starts_with("/v1/phone/")) {
    auto room = target.substr(10);
    if (isHex(room, 64, true)) route = {Kind::phone, std::string(room), {}};
  } else if (target.starts_with("/v1/presence/")) {
    auto room = target.substr(13);
    if (isHex(room, 64, true)) route = {Kind::presence, std::string(room), {}};
  } else if (target.starts_with("/v1/host/")) {
    auto rest = target.substr(9);
    auto slash = rest.find('/');
    auto room = rest.substr(0, slash);
    if (!isHex(room, 64, true)) return route;
    if (slash == std::string_view::npos) return {Kind::control, std::string(room), {}};
    auto channel = rest.substr(slash + 1);
    if (isHex(channel, 32, false)) route = {Kind::data, std::string(room), std::string(channel)};
  }
  return route;
}

}  // namespace

std::optional<std::string> RelayServerDouble::Connection::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

// The room is the SHA-256 digest of the secret in hex, 64 digits for 32 bytes. requested()
// computes it again from the secret header to check that the sender knows the secret of the room
// it names.
std::string RelayServerDouble::roomFor(ByteView secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(secret.data(), secret.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(ByteView(digest, length));
}

namespace {

class Server final : public relay::PeerHost {
 public:
  explicit Server(RelayServerDouble::Options options)
      : options_(std::move(options)), guard_(context_.get_executor()) {
    if (options_.tls) {
      tls_.emplace(ssl::context::tls_server);
      tls_->use_certificate_chain(net::buffer(options_.tls->certificateChainPem));
      tls_->use_private_key(net::buffer(options_.tls->privateKeyPem), ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, which is read back below once the socket is
    // bound; several doubles can so run side by side.
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The accept is pending and port_ is set before the thread starts, so neither needs a lock.
    acceptNext();
    thread_ = std::thread([this] { context_.run(); });
  }

  ~Server() {
    run([this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto& [id, peer] : peers_) peer->abort();
      peers_.clear();
    });
    guard_.reset();
    // The aborted peers' operations end with errors and let go of them; stopping the context
    // before that would leave each peer held by its own pending handler. Bounded, in case some
    // other work never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!context_.stopped() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    context_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  const RelayServerDouble::Options& options() const { return options_; }
  bool secure() const { return tls_.has_value(); }

  // Runs `work` on the I/O thread and waits for it.
  template <typename F>
  void run(F work) {
    // work and done are captured by reference, which holds because this call does not return
    // before the work is over. Calling it on the I/O thread would block that thread on a task only
    // it can run.
    std::promise<void> done;
    net::post(context_, [&] {
      work();
      done.set_value();
    });
    done.get_future().get();
  }

  Peer* peer(int id) {
    auto it = peers_.find(id);
    if (it == peers_.end()) {
      ADD_FAILURE() << "relay double: no connection " << id;
      return nullptr;
    }
    return it->second.get();
  }

  // Switches (I/O thread).
  bool pingReplies = true;
  bool holding = false;
  // Read as a connection opens, so setting it leaves those already open as they are.
  bool rawReading = false;
  std::optional<int> refuseStatus;
  std::optional<RelayServerDouble::PresenceAnswer> presenceScript;

  // Connection 3 is records_[2], and the vector grows to 3 entries if needed. change runs with
  // mutex_ held and must not call update() or records() itself; waiters are woken after the lock
  // is released.
  template <typename F>
  void update(int id, F change) {
    {
      std::lock_guard lock(mutex_);
      const auto index = static_cast<std::size_t>(id - 1);
      if (records_.size() <= index) records_.resize(index + 1);
      change(records_[index]);
    }
    changed_.notify_all();
  }

  std::vector<RelayServerDouble::Connection> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  bool waitUntil(const std::function<bool(const std::vector<RelayServerDouble::Connection>&)>& done,
                 std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(records_); });
  }

  void releaseHeld() {
    holding = false;
    // Peers stay in peers_ after they end, so those that gave up while held are skipped.
    for (auto& [id, peer] : peers_) {
      if (peer->held && !peer->ended) {
        peer->held = false;
        peer->acceptUpgrade();
      }
    }
  }

  // Reports from the peers.
  void named(Peer& peer, std::string serverName) override {
    update(peer.id(), [&](auto& record) { record.serverName = std::move(serverName); });
  }
  void requested(Peer& peer, const Request& request) override;
  bool opened(Peer& peer) override;
  void message(Peer& peer, bool text, std::string_view data) override;
  // piecesRead adds up the sizes, so it is an amount and not a number of pieces.
  void piece(Peer& peer, std::size_t size) override {
    update(peer.id(), [&](auto& record) { record.piecesRead += size; });
  }
  void raw(Peer& peer, const char* data, std::size_t size) override;
  void closeMessage(Peer& peer, RelayServerDouble::CloseMessage close) override;
  void pong(Peer& peer, std::string_view payload) override {
    update(peer.id(), [&](auto& record) { record.pongsReceived.emplace_back(payload); });
  }
  void ended(Peer& peer) override;

 private:
  void acceptNext();
  void join(Peer& a, Peer& b);
  // A script, when set, goes before the real state. Otherwise the room is online if its control
  // connection is still open.
  void answerPresence(Peer& peer) {
    if (presenceScript && presenceScript->silent) {
      // Unanswered, but still told when the client gives up.
      peer.held = true;
      return peer.watchWhileHeld();
    }
    if (presenceScript) return peer.answer(presenceScript->status, presenceScript->body);
    bool online = false;
    if (auto control = controlOfRoom_.find(peer.route.room); control != controlOfRoom_.end()) {
      auto host = peers_.find(control->second);
      online = host != peers_.end() && host->second->open;
    }
    peer.answer(200, online ? "{\"online\":true}" : "{\"online\":false}");
  }
  void refuse(Peer& peer, int status) {
    update(peer.id(), [&](auto& record) { record.refusedStatus = status; });
    peer.refuse(status);
  }

  RelayServerDouble::Options options_;
  // Before the I/O context: TLS streams still owned by pending operations use it to the end.
  std::optional<ssl::context> tls_;
  net::io_context context_;
  net::executor_work_guard<net::io_context::executor_type> guard_;
  tcp::acceptor acceptor_{context_};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::map<int, std::shared_ptr<Peer>> peers_;
  std::map<std::string, int> controlOfRoom_;
  int nextId_ = 1;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // By id: ids count from 1 and records are never removed.
  std::vector<RelayServerDouble::Connection> records_;
};

void Server::acceptNext() {
  acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (error) return;  // closed
    const int id = nextId_++;
    boost::system::error_code ignored;
    const auto client = socket.remote_endpoint(ignored);
    update(id, [&](auto& record) {
      record.id = id;
      record.clientPort = client.port();
    });
    auto peer = Peer::make(*this, id, std::move(socket), tls_ ? &*tls_ : nullptr);
    peers_[id] = peer;
    peer->start();
    acceptNext();
  });
}

// The request is recorded first, so refused ones can be looked at too. The checks then run in a
// set order: unknown path 404, presence answered apart, no upgrade 400, wrong key 401, wrong room
// secret 403, and only a request that passes these meets the scripted refusal or the hold.
void Server::requested(Peer& peer, const Request& request) {
  peer.route = routeOf(request.target);
  update(peer.id(), [&](auto& record) {
    record.target = request.target;
    record.headers = request.headers;
    record.kind = peer.route.kind;
    record.room = peer.route.room;
    record.channel = peer.route.channel;
  });
  auto header = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : request.headers) {
      if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
  };
  if (peer.route.kind == Kind::other) return refuse(peer, 404);
  if (peer.route.kind == Kind::presence) {
    // A missing header is an empty optional and differs from the key, so it is refused like a
    // wrong one.
    if (header("X-Tessaranth-Key") != options_.accessKey) return refuse(peer, 401);
    return answerPresence(peer);
  }
  if (!request.isUpgrade) return refuse(peer, 400);
  if (header("X-Tessaranth-Key") != options_.accessKey) return refuse(peer, 401);
  if (peer.route.kind != Kind::phone) {
    auto secret = header("X-Room-Secret");
    auto bytes = secret ? fromHex(*secret) : std::nullopt;
    if (!bytes || RelayServerDouble::roomFor(*bytes) != peer.route.room) return refuse(peer, 403);
  }
  if (refuseStatus) return refuse(peer, *refuseStatus);
  if (holding) {
    peer.held = true;
    update(peer.id(), [](auto& record) { record.held = true; });
    peer.watchWhileHeld();
    return;
  }
  peer.acceptUpgrade();
}

// Runs after the upgrade. A control connection takes over its room, while a phone and a data
// connection look for each other, and whichever comes first is found by the later one. The result
// passes the raw reading switch to the peer.
bool Server::opened(Peer& peer) {
  peer.open = true;
  update(peer.id(), [](auto& record) {
    record.held = false;
    record.open = true;
  });
  const auto& route = peer.route;
  switch (route.kind) {
    case Kind::control: {
      // If control 3 holds the room and 7 opens, try_emplace keeps 3, which is closed with code
      // 4000 if still open, and the entry then changes to 7.
      auto [it, inserted] = controlOfRoom_.try_emplace(route.room, peer.id());
      if (!inserted) {
        if (auto older = peers_.find(it->second); older != peers_.end() && older->second->open) {
          older->second->queueClose(4000, std::string(RelayServerDouble::kReplacedReason));
        }
        it->second = peer.id();
      }
      break;
    }
    case Kind::phone: {
      // A waiting data connection of the room is taken at once, lowest id first as the map is
      // ordered, and the phone takes over its channel.
      for (auto& entry : peers_) {
        auto& other = entry.second;
        if (other->route.kind == Kind::data && other->route.room == route.room && other->open &&
            !other->partner) {
          peer.route.channel = other->route.channel;
          update(peer.id(), [&](auto& record) { record.channel = other->route.channel; });
          join(peer, *other);
          return rawReading;
        }
      }
      // Sixteen random bytes give the 32 hex digits that routeOf() expects of a channel. An open
      // control connection is told it, so the host can open a data connection with that channel.
      const std::string channel = hex(randomBytes(16));
      peer.route.channel = channel;
      update(peer.id(), [&](auto& record) { record.channel = channel; });
      if (auto control = controlOfRoom_.find(route.room); control != controlOfRoom_.end()) {
        if (auto host = peers_.find(control->second); host != peers_.end() && host->second->open) {
          host->second->queueMessage(true, "{\"open\":\"" + channel + "\"}");
        }
      }
      break;
    }
    case Kind::data:
      // Here the channel has to match as well as the room. With no match the connection stays
      // without a partner until a phone opens.
      for (auto& [id, other] : peers_) {
        if (other->route.kind == Kind::phone && other->route.room == route.room &&
            other->route.channel == route.channel && other->open && !other->partner) {
          join(peer, *other);
          break;
        }
      }
      break;
    case Kind::presence:
    case Kind::other:
      break;
  }
  return rawReading;
}

// Both partners are set before anything is queued. The ready notice is queued first, so the phone
// gets it before messages that waited, and these are passed on in the order they arrived.
void Server::join(Peer& a, Peer& b) {
  a.partner = b.id();
  b.partner = a.id();
  update(a.id(), [&](auto& record) { record.partner = b.id(); });
  update(b.id(), [&](auto& record) { record.partner = a.id(); });
  if (options_.announceReady) {
    for (Peer* peer : {&a, &b}) {
      if (peer->route.kind == Kind::phone) peer->queueMessage(true, R"({"ready":true})");
    }
  }
  for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    while (!from->waiting.empty()) {
      auto [text, data] = std::move(from->waiting.front());
      from->waiting.pop_front();
      to->queueMessage(text, std::move(data));
    }
  }
}

void Server::message(Peer& peer, bool text, std::string_view data) {
  update(peer.id(), [&](auto& record) {
    ++record.messagesReceived;
    record.bytesReceived += data.size();
    if (options_.keepMessages) record.received.push_back({text, std::string(data)});
  });
  if (peer.route.kind == Kind::control) {
    // The ping is a text message with a text answer, not a WebSocket control frame. Messages on a
    // control connection are not passed on to another peer.
    if (text && data == "ping" && pingReplies) peer.queueMessage(true, "pong");
    return;
  }
  if (peer.partner) {
    if (auto other = peers_.find(*peer.partner); other != peers_.end()) {
      other->second->queueMessage(text, std::string(data));
    }
  } else if (options_.keepMessages &&
             (peer.route.kind == Kind::data || peer.route.kind == Kind::phone)) {
    // Kept until join() hands it over; without keepMessages an early message is only counted.
    peer.waiting.emplace_back(text, std::string(data));
  }
}

void Server::raw(Peer& peer, const char* data, std::size_t size) {
  update(peer.id(), [&](auto& record) {
    record.rawReceived.insert(record.rawReceived.end(), data, data + size);
  });
}

void Server::closeMessage(Peer& peer, RelayServerDouble::CloseMessage close) {
  peer.closeReceived = true;
  update(peer.id(), [&](auto& record) {
    record.closeReceived = close;
    record.open = false;
  });
  // The partner gets the same code and reason; closeReceived keeps ended() from dropping it on top
  // of that.
  if (peer.partner) {
    if (auto other = peers_.find(*peer.partner); other != peers_.end()) {
      other->second->queueClose(close.code, close.reason);
    }
  }
}

// Only the first report counts. The peer stays in peers_ with ended set, so its id can still be
// looked up.
void Server::ended(Peer& peer) {
  if (peer.ended) return;
  peer.ended = true;
  peer.open = false;
  update(peer.id(), [](auto& record) {
    record.ended = true;
    record.open = false;
    record.held = false;
  });
  // A control connection that was replaced must not remove its successor's entry: with 7 in the
  // map, the end of 3 leaves it alone.
  if (auto control = controlOfRoom_.find(peer.route.room);
      control != controlOfRoom_.end() && control->second == peer.id()) {
    controlOfRoom_.erase(control);
  }
  if (peer.partner && !peer.closeReceived) {
    if (auto other = peers_.find(*peer.partner); other != peers_.end()) other->second->queueDrop();
  }
}

}  // namespace

struct RelayServerDouble::Impl {
  explicit Impl(Options options) : server(std::move(options)) {}
  Server server;
};

RelayServerDouble::RelayServerDouble() : RelayServerDouble(Options()) {}

RelayServerDouble::RelayServerDouble(Options options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

RelayServerDouble::~RelayServerDouble() = default;

std::uint16_t RelayServerDouble::port() const { return impl_->server.port(); }

std::string RelayServerDouble::base(std::string_view host) const {
  return std::string(impl_->server.secure() ? "wss://" : "ws://") + std::string(host) + ":" +
         std::to_string(port());
}

std::string RelayServerDouble::controlUrl(std::string_view room, std::string_view host) const {
  return base(host) + "/v1/host/" + std::string(room);
}

std::string RelayServerDouble::dataUrl(std::string_view room, std::string_view channel,
                                       std::string_view host) const {
  return controlUrl(room, host) + "/" + std::string(channel);
}

std::string RelayServerDouble::phoneUrl(std::string_view room, std::string_view host) const {
  return base(host) + "/v1/phone/" + std::string(room);
}

const std::string& RelayServerDouble::accessKey() const {
  return impl_->server.options().accessKey;
}

// Like the other switches, it is in force when the call returns, because run() waits. When off,
// pings are recorded but not answered.
void RelayServerDouble::setPingReplies(bool on) {
  impl_->server.run([&] { impl_->server.pingReplies = on; });
}

void RelayServerDouble::holdUpgrades() {
  impl_->server.run([&] { impl_->server.holding = true; });
}

void RelayServerDouble::releaseUpgrades() {
  impl_->server.run([&] { impl_->server.releaseHeld(); });
}

void RelayServerDouble::refuseUpgrades(std::optional<int> httpStatus) {
  impl_->server.run([&] { impl_->server.refuseStatus = httpStatus; });
}

void RelayServerDouble::setRawReading(bool on) {
  impl_->server.run([&] { impl_->server.rawReading = on; });
}

void RelayServerDouble::scriptPresence(std::optional<PresenceAnswer> answer) {
  impl_->server.run([&] { impl_->server.presenceScript = std::move(answer); });
}

// Returns once the message is queued on the I/O thread, which does not mean the client has it. An
// unknown id fails the test and sends nothing.
void RelayServerDouble::sendText(int id, std::string text) {
  impl_->server.run([&] {
    if (auto* peer = impl_->server.peer(id)) peer->queueMessage(true, std::move(text));
  });
}

void RelayServerDouble::sendBinary(int id, Bytes data) {
  impl_->server.run([&] {
    if (auto* peer = impl_->server.peer(id)) {
      peer->queueMessage(false, std::string(data.begin(), data.end()));
    }
  });
}

void RelayServerDouble::sendRaw(int id, Bytes bytes) {
  impl_->server.run([&] {
    if (auto* peer = impl_->server.peer(id)) peer->queueRaw(std::move(bytes));
  });
}

void RelayServerDouble::close(int id, std::optional<std::uint16_t> code, std::string reason) {
  impl_->server.run([&] {
    if (auto* peer = impl_->server.peer(id)) peer->queueClose(code, std::move(reason));
  });
}

void RelayServerDouble::drop(int id) {
  impl_->server.run([&] {
    if (auto* peer = impl_->server.peer(id)) peer->queueDrop();
  });
}

void RelayServerDouble::limitReading(int id, std::optional<std::size_t> messages) {
  impl_->server.run([&] {
    if (auto* peer = impl_->server.peer(id)) peer->limitReading(messages);
  });
}

void RelayServerDouble::limitReadingBytes(int id, std::optional<std::size_t> bytes) {
  impl_->server.run([&] {
    if (auto* peer = impl_->server.peer(id)) peer->limitReadingBytes(bytes);
  });
}

std::vector<RelayServerDouble::Connection> RelayServerDouble::connections() const {
  return impl_->server.records();
}

// A copy taken now, which does not follow later changes. An unknown id fails the test and gives a
// default Connection.
RelayServerDouble::Connection RelayServerDouble::connection(int id) const {
  for (auto& record : impl_->server.records()) {
    if (record.id == id) return record;
  }
  ADD_FAILURE() << "relay double: no connection " << id;
  return {};
}

// A timeout fails the test here, so callers need not check the result for that. done runs with the
// records locked and must not call connections() or another method that reads them.
bool RelayServerDouble::waitUntil(const std::function<bool(const std::vector<Connection>&)>& done,
                                  std::chrono::milliseconds limit) const {
  const bool met = impl_->server.waitUntil(done, limit);
  if (!met) ADD_FAILURE() << "relay double: condition not met in time";
  return met;
}

// Searches from the newest record, so after a reconnect the later id is found. An empty room
// matches any, held asks for a held upgrade instead of an open connection, and -1 means none came
// in time.
int RelayServerDouble::waitForOpen(Kind kind, std::string_view room, bool held) const {
  int found = -1;
  waitUntil([&](const std::vector<Connection>& records) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      if (it->kind == kind && (room.empty() || it->room == room) && (held ? it->held : it->open)) {
        found = it->id;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool RelayServerDouble::waitFor(int id, const std::function<bool(const Connection&)>& done,
                                std::chrono::milliseconds limit) const {
  return waitUntil(
      [&](const std::vector<Connection>& records) {
        // An id of 0 wraps to a huge index, which the id > 0 test rules out before use; an id with
        // no record yet keeps the wait going.
        const auto index = static_cast<std::size_t>(id - 1);
        return id > 0 && index < records.size() && done(records[index]);
      },
      limit);
}

bool RelayServerDouble::waitForEnd(int id) const {
  return waitFor(id, [](const Connection& record) { return record.ended; });
}

}  // namespace tessaranth::test
