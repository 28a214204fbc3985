#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/bytes.h"

namespace tessaranth::test {

// A relay server on loopback (127.0.0.1, a port the system picks) for tests of everything that
// talks to the relay: the WebSocket transport, the relay client, relayed sessions and viewers.
// Plain "ws", or "wss" with a certificate the test made (TestCertificateAuthority).
//
// Paths, as the relay serves them:
//   "/v1/host/<room>"            the host's control channel (text control messages)
//   "/v1/host/<room>/<channel>"  a host data channel, joined to the phone that caused its "open"
//   "/v1/phone/<room>"           a phone or viewing computer entering the room
//   "/v1/presence/<room>"        a plain GET: 200 and {"online":true} while a control channel
//                                holds the room, {"online":false} otherwise
// <room> is 64 lower-case hex digits, <channel> 32 hex digits. Host paths need both headers:
// "X-Tessaranth-Key" equal to the access key and "X-Room-Secret" whose bytes hash (SHA-256) to
// the room; the phone and presence paths need the access key. A refused request gets an HTTP error
// and no upgrade: 400 not a WebSocket upgrade, 401 wrong or missing key, 403 wrong or missing
// secret, 404 unknown path.
//
// What it does on its own:
//   - answers the text "ping" on a control channel with "pong" (setPingReplies(false) stops it);
//   - when a newer control channel of a room opens, closes the older one with 4000 and
//     kReplacedReason;
//   - when a phone enters a room: joins it to a data channel of that room that is already
//     waiting, or else makes a channel name, sends {"open":"<channel>"} on the room's control
//     channel and waits for the data channel of that name;
//   - forwards every message between a joined phone and data channel, both ways, keeping their
//     kind (text or binary); messages that arrive before the join wait and follow in order;
//   - passes a close message on to the other end with the same code and reason, and a
//     connection that ends without one as a dropped connection.
// Scripting: send texts, binary messages and raw bytes; close with any code and reason (or no
// code at all); drop the TCP connection without a close message; stop reading a connection, or
// read it a number of bytes at a time;
// hold upgrades until released, or refuse them with an HTTP status; read new connections as raw
// bytes (no WebSocket replies).
//
// Every connection, refused ones included, gets a record: what it sent and how it ended. The
// double runs on its own I/O thread; its methods are called from the test's thread, and the
// waits give up after a timeout (real time: they wait for sockets, never for timers).
class RelayServerDouble {
 public:
  enum class Kind { control, data, phone, presence, other };

  static constexpr std::string_view kAccessKey = "ts-relay-v1-0123456789abcdef";
  static constexpr std::string_view kReplacedReason = "replaced";
  static constexpr std::chrono::seconds kWaitLimit{10};

  struct Tls {
    std::string certificateChainPem;
    std::string privateKeyPem;
  };
  struct Options {
    std::string accessKey = std::string(kAccessKey);
    std::optional<Tls> tls = std::nullopt;
    // False: messages are only counted, not kept, and a channel without a partner drops them
    // instead of holding them for the join (benchmarks: the relay's own copies stay out of the
    // figures).
    bool keepMessages = true;
    // True: a phone joined to a data channel is told {"ready":true} first, as a viewer expects
    // of the relay before its hello goes out.
    bool announceReady = false;
  };

  struct Message {
    bool text = false;
    std::string data;
    bool operator==(const Message&) const = default;
  };
  struct CloseMessage {
    std::optional<std::uint16_t> code;  // none: a close message without payload
    std::string reason;
    bool operator==(const CloseMessage&) const = default;
  };

  // The record of one connection.
  struct Connection {
    int id = 0;
    Kind kind = Kind::other;
    std::string target;  // the request's path
    std::string room;
    std::string channel;  // data channels, and phones once a channel is made for them
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::uint16_t clientPort = 0;
    std::string serverName;  // TLS server name indication; empty when none was sent
    bool held = false;       // upgrade waiting for releaseUpgrades()
    bool open = false;       // upgraded, and neither closed nor ended since
    bool ended = false;      // the TCP connection is gone
    int refusedStatus = 0;   // the HTTP status of a refused upgrade
    std::optional<int> partner;
    std::optional<CloseMessage> closeReceived;
    std::vector<std::string> pongsReceived;  // the payloads of WebSocket pong frames
    std::vector<Message> received;
    std::size_t messagesReceived = 0;
    std::size_t bytesReceived = 0;
    std::size_t piecesRead = 0;  // payload bytes read, also of a message still coming in
    Bytes rawReceived;           // raw reading only

    std::optional<std::string> header(std::string_view name) const;  // any letter case
  };

  RelayServerDouble();
  explicit RelayServerDouble(Options options);
  ~RelayServerDouble();
  RelayServerDouble(const RelayServerDouble&) = delete;
  RelayServerDouble& operator=(const RelayServerDouble&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>", or "wss://..." with TLS; `host` is the name the client should use
  // (a TLS test picks the name its certificate holds, or one it does not).
  std::string base(std::string_view host = "127.0.0.1") const;
  std::string controlUrl(std::string_view room, std::string_view host = "127.0.0.1") const;
  std::string dataUrl(std::string_view room, std::string_view channel,
                      std::string_view host = "127.0.0.1") const;
  std::string phoneUrl(std::string_view room, std::string_view host = "127.0.0.1") const;
  const std::string& accessKey() const;

  // The room of a relay secret: lower-case hex of its SHA-256.
  static std::string roomFor(ByteView secret);

  // Switches; each applies from the next event on.
  void setPingReplies(bool on);
  void holdUpgrades();
  // Completes every held upgrade and stops holding.
  void releaseUpgrades();
  // Refuses every upgrade with `httpStatus`; nullopt accepts again.
  void refuseUpgrades(std::optional<int> httpStatus);
  // Connections upgraded from now on are read as raw bytes: no WebSocket processing at all.
  void setRawReading(bool on);
  // How presence queries are answered from now on: with this status and body, or (`silent`)
  // never, the connection left open; nullopt: the relay's own answer again.
  struct PresenceAnswer {
    int status = 200;
    std::string body;
    bool silent = false;
  };
  void scriptPresence(std::optional<PresenceAnswer> answer);

  // Scripting one connection (by record id). Ordered per connection.
  void sendText(int id, std::string text);
  void sendBinary(int id, Bytes data);
  void sendRaw(int id, Bytes bytes);
  void close(int id, std::optional<std::uint16_t> code, std::string reason = {});
  void drop(int id);
  // Reads at most `messages` more of the connection's messages, then stops reading it, as a
  // peer that does not read: what the client sends waits in the network. Nothing: reads on.
  void limitReading(int id, std::optional<std::size_t> messages);
  // The same in bytes of message payload: reads at most `bytes` more (a message may stop part
  // way), as a relay that takes what the client sends slowly.
  void limitReadingBytes(int id, std::optional<std::size_t> bytes);

  std::vector<Connection> connections() const;
  Connection connection(int id) const;
  // Waits until `done` holds for the records (indexed by id - 1); false (and a test failure)
  // after the limit. `done` runs under the double's lock: it must not call the double.
  bool waitUntil(const std::function<bool(const std::vector<Connection>&)>& done,
                 std::chrono::milliseconds limit = kWaitLimit) const;
  // The same for the record of one connection.
  bool waitFor(int id, const std::function<bool(const Connection&)>& done,
               std::chrono::milliseconds limit = kWaitLimit) const;
  // The id of the newest connection of `kind` (and `room`, when given) that is open (or held,
  // with `held`), waiting for one to appear; -1 (and a test failure) after the limit.
  int waitForOpen(Kind kind, std::string_view room = {}, bool held = false) const;
  // Waits until the connection's TCP connection is gone.
  bool waitForEnd(int id) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaranth::test
