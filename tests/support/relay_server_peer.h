#pragma once

// The relay double's connections (relay_server_peer.cc), apart from its routing and records
// (relay_server_double.cc), so that no unit holds both the bookkeeping and the WebSocket work.

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/relay_server_double.h"

namespace boost::asio::ssl {
class context;
}

namespace tessaranth::test::relay {

struct Route {
  RelayServerDouble::Kind kind = RelayServerDouble::Kind::other;
  std::string room;
  std::string channel;
};

// What the server side keeps of one upgrade request.
struct Request {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  bool isUpgrade = false;
};

class Peer;

// What a connection reports to the server, on the I/O thread.
class PeerHost {
 public:
  virtual void named(Peer& peer, std::string serverName) = 0;  // TLS server name indication
  virtual void requested(Peer& peer, const Request& request) = 0;
  // Returns whether the connection is to be read as raw bytes.
  virtual bool opened(Peer& peer) = 0;
  virtual void message(Peer& peer, bool text, std::string_view data) = 0;
  // Payload bytes of a message read, as each piece comes in.
  virtual void piece(Peer& peer, std::size_t size) = 0;
  virtual void raw(Peer& peer, const char* data, std::size_t size) = 0;
  virtual void closeMessage(Peer& peer, RelayServerDouble::CloseMessage close) = 0;
  virtual void pong(Peer& peer, std::string_view payload) = 0;
  virtual void ended(Peer& peer) = 0;

 protected:
  ~PeerHost() = default;
};

// One accepted TCP connection, from the TLS handshake to its end. I/O thread only.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  // `tls`: the server's context for TLS connections (it outlives the peer); null for plain.
  static std::shared_ptr<Peer> make(PeerHost& host, int id, boost::asio::ip::tcp::socket socket,
                                    boost::asio::ssl::context* tls);
  virtual ~Peer() = default;

  int id() const { return id_; }
  virtual void start() = 0;
  virtual void acceptUpgrade() = 0;
  virtual void refuse(int status) = 0;
  // An HTTP answer without an upgrade, after which the connection ends.
  virtual void answer(int status, std::string body) = 0;
  virtual void watchWhileHeld() = 0;
  // Reads at most `messages` more of the client's messages, then stops reading until told again
  // (what the client sends then waits in the network); nothing: reads on.
  virtual void limitReading(std::optional<std::size_t> messages) = 0;
  // The same in bytes of message payload (a message may stop part way): a relay that takes what
  // the client sends slowly.
  virtual void limitReadingBytes(std::optional<std::size_t> bytes) = 0;
  // Closes the socket at once, so every operation under way ends and lets go of the peer (the
  // TLS layer keeps its handlers until its socket answers). For the server's shutdown.
  virtual void abort() = 0;

  void queueMessage(bool text, std::string data) {
    queue({Write::message, text, std::move(data), std::nullopt});
  }
  void queueClose(std::optional<std::uint16_t> code, std::string reason) {
    queue({Write::close, false, std::move(reason), code});
  }
  void queueRaw(Bytes bytes) {
    queue({Write::raw, false, std::string(bytes.begin(), bytes.end()), std::nullopt});
  }
  void queueDrop() { queue({Write::drop, false, {}, std::nullopt}); }

  // Routing state, a copy of the record's.
  Route route;
  bool held = false;
  bool open = false;
  bool ended = false;
  bool closeReceived = false;
  std::optional<int> partner;
  std::deque<std::pair<bool, std::string>> waiting;  // messages before the join

 protected:
  Peer(PeerHost& host, int id) : host_(host), id_(id) {}

  struct Write {
    enum Op { message, close, raw, drop } op;
    bool text = false;
    std::string data;
    std::optional<std::uint16_t> code;
  };

  void queue(Write write) {
    if (ended) return;
    writes_.push_back(std::move(write));
    writeNext();
  }
  virtual void writeNext() = 0;

  PeerHost& host_;
  int id_;
  std::deque<Write> writes_;
  bool writing_ = false;
};

}  // namespace tessaranth::test::relay
