#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/executor.h"
#include "base/serial_queue.h"
#include "base/timer_handle.h"
#include "platform/network_path_monitor.h"
#include "platform/wake_signal.h"
#include "wire/bytes.h"
#include "wire/link_error.h"
#include "wire/web_socket_connection.h"

namespace tessaranth {

// Keeps this computer reachable through the relay when its peers cannot reach it on the local
// network. It holds one long-lived WebSocket to the relay in this computer's room, the control
// channel: over it the relay says which devices stand by, asks for a data channel when a phone
// arrives, and answers wake requests. Each data channel is a relayed WebSocketConnection that the
// owner wraps in a session like an accepted TCP connection.
//
// The control channel is kept up by a back-off (1, 2, 4, ... 30 s), a 5-second watchdog (ping
// after 25 s of quiet, reconnect when the pong is 10 s late, retry an attempt that is not ready
// after 20 s), and reconnections on a system wake or a change of the network path.
//
// Every mutable field belongs to the serial queue "tessaranth.relay"; start, stop and wake hop
// onto it. The callbacks run on the owner's main queue, each only while the client exists. Every
// timer runs on the queue's clock. Neither the access key nor the room secret reaches a log line.
class RelayClient : public std::enable_shared_from_this<RelayClient> {
 public:
  // What the interface shows.
  struct State {
    enum class Kind { failed, off, connecting, ready };
    Kind kind = Kind::off;
    std::string message;  // failed: the user sentence from describe()

    static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static State off() { return {Kind::off, {}}; }
    static State connecting() { return {Kind::connecting, {}}; }
    static State ready() { return {Kind::ready, {}}; }
    bool operator==(const State&) const = default;
  };

  struct Dependencies {
    // "tessaranth.relay" on the system clock when not given; tests give one on a manual clock.
    std::shared_ptr<SerialQueue> queue;
    std::function<std::unique_ptr<NetworkPathMonitor>()> makePathMonitor =
        &NetworkPathMonitor::system;
    std::function<std::unique_ptr<WakeSignal>()> makeWakeSignal = &WakeSignal::system;
    // The process's base address and access key unless a test gives its own.
    std::optional<std::string> base = RelayClient::base();
    std::string accessKey = RelayClient::accessKey();
    // Extra trust anchors for "wss" (tests with a certificate authority of their own).
    std::string extraTrustAnchorPem;
  };

  // `secret` is the relay secret (32 bytes; empty when the store holds none). `main` runs the
  // callbacks and outlives the client.
  static std::shared_ptr<RelayClient> make(Bytes secret, Executor& main, Dependencies dependencies);
  static std::shared_ptr<RelayClient> make(Bytes secret, Executor& main);
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // Set by the owner before start(); called on the main queue.
  std::function<void(const State&)> onState;  // every change of the published state
  std::function<void(const std::string& channel)> onOpen;
  std::function<void(const std::set<std::string>& devices)> onStandby;
  std::function<void(const std::string& device, bool ok)> onWoke;

  // Starts keeping the control channel up (nothing without a base address, or when running).
  void start();
  // Tears everything down and publishes off. Data channels handed out are not touched.
  void stop();
  // Asks the relay to wake a standing-by device; when the control channel is not open the device
  // is reported as not woken at once.
  void wake(const std::string& device);

  // A relayed, unstarted connection to the data channel `channel`, running on `queue`; nothing
  // when there is no base address, the name is not a channel name (isChannelName) or the address
  // is not valid. Any thread.
  std::shared_ptr<WebSocketConnection> dataConnection(const std::string& channel,
                                                      std::shared_ptr<SerialQueue> queue) const;

  const std::string& room() const { return room_; }
  // The base address this client uses.
  const std::optional<std::string>& baseAddress() const { return base_; }

  // The process's relay base address, worked out once: absent when TESSARANTH_RELAY is "off",
  // the built-in default when it is absent or empty, else its value less one trailing "/".
  static const std::optional<std::string>& base();
  // The relay access key sent with every relay request, worked out once: TESSARANTH_RELAY_KEY
  // when it is a well-formed key, else the built-in one.
  static const std::string& accessKey();

  // The room of a relay secret: lower-case hex of its SHA-256 (64 characters).
  static std::string room(ByteView secret);
  // 32 characters, each a digit or "a" to "f".
  static bool isDeviceId(std::string_view text);
  // A data channel's name as it may enter an address: 1 to 128 letters, digits, "_" or "-".
  static bool isChannelName(std::string_view text);
  // The user sentence for the loss of the control channel.
  static std::string describe(const std::optional<LinkError>& error);

  // What one control text from the relay says: devices on standby, the result of a wake request,
  // a data channel to join, or nothing (a "pong", or a text the relay did not mean for us).
  struct ControlText {
    enum class Kind { none, standby, woke, open };
    Kind kind = Kind::none;
    std::set<std::string> standby;  // lower-case device ids
    std::string id;                 // the woken device as sent, or the channel to join
    bool ok = false;                // the wake request's result
    // The text was not a JSON object (invalid, or nested too deeply): worth one log line.
    bool refused = false;

    bool operator==(const ControlText&) const = default;
  };
  static ControlText readControlText(std::string_view text);

  // The pure rules underneath, for tests.
  // `value` is TESSARANTH_RELAY (nullptr when absent).
  static std::optional<std::string> baseFrom(const char* value, std::string_view builtIn);
  // "ts-relay-v1-" and 16 lower-case hexadecimal digits.
  static bool isAccessKey(std::string_view text);
  // The key to use: `value` (TESSARANTH_RELAY_KEY, nullptr when absent) when it is a
  // well-formed key, else `builtIn`; a malformed value is logged, without itself.
  static std::string accessKeyFrom(const char* value, std::string_view builtIn);
  // A plain "ws" base whose host is not this machine: the room secret would cross the network
  // unencrypted in the request headers.
  static bool sendsSecretInClear(std::string_view base);

 private:
  struct Token {};

 public:
  RelayClient(Token, Bytes secret, Executor& main, Dependencies dependencies);

 private:
  using Headers = WebSocketConnection::Headers;

  Headers headers() const;
  void watch();
  void connect(const std::string& reason);
  void channelReady(std::uint64_t generation);
  void received(const std::string& text);
  void lost(const std::optional<LinkError>& error);
  void schedule(Duration delay, const std::string& reason);
  void tick();
  void pathChanged(const NetworkPath& path);
  void woke();
  void publish(State state);
  void tellStandby(std::set<std::string> devices);
  void tellWoke(std::string device, bool ok);
  void tellOpen(std::string channel);

  // Fixed for the life of the object, so readable from any thread.
  const Bytes secret_;
  const std::string room_;
  const std::optional<std::string> base_;
  const std::string accessKey_;
  const std::string extraTrustAnchorPem_;
  Executor& main_;
  const std::shared_ptr<SerialQueue> queue_;
  const std::function<std::unique_ptr<NetworkPathMonitor>()> makePathMonitor_;
  const std::function<std::unique_ptr<WakeSignal>()> makeWakeSignal_;

  // On the queue.
  std::shared_ptr<WebSocketConnection> control_;
  bool running_ = false;
  bool ready_ = false;
  std::uint64_t generation_ = 0;
  Duration backoff_ = seconds(1);
  ScopedTimer retry_;
  ScopedTimer ticker_;
  MonoTime lastPing_;
  bool awaitingPong_ = false;
  std::optional<MonoTime> connectStartedAt_;
  std::unique_ptr<NetworkPathMonitor> monitor_;
  std::optional<std::string> lastPath_;
  std::unique_ptr<WakeSignal> wakeSignal_;
  State published_;
};

}  // namespace tessaranth
