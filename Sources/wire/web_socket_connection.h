#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/serial_queue.h"
#include "base/timer_handle.h"
#include "wire/frame_transport.h"

namespace tessaranth {

// A link through the relay: one WebSocket (RFC 6455, version 13) to a "ws" or "wss" address,
// where every binary message is one frame and text messages carry the relay's own small control
// messages. Built on Boost.Beast; TLS only for "wss", always with certificate and host-name
// verification (the system's trust store, plus an optional extra anchor given by the caller).
//
// Runs entirely on the queue it is made with: the socket is created on that queue's strand, so
// every completion, callback and timer (the 10 s connect limit, the 1 s close limit, on the
// queue's clock) runs there; the owner calls start, send, sendText and close there too.
//
// Sends made before the link is ready wait in order in the send queue; so do sends made while a
// write is in flight (WebSocket allows one at a time). An orderly close lets the queued messages
// go out, then sends a close message (1000) and cuts the connection when that handshake ends, or
// at the latest 1 s later. A close message from the relay reaches onClose as RelayClosed (every
// code a relay may send: 1000-1003, 1007-1014, 3000-4999); the end of the connection without one
// as no error; everything else as a NetworkError. Empty messages, binary or text, are dropped.
// Reading takes turns and holds back as FrameTransport says: one message per turn of the queue,
// and none while too much waits to be sent.
class WebSocketConnection final : public FrameTransport,
                                  public std::enable_shared_from_this<WebSocketConnection> {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using TextHandler = std::function<void(std::string)>;

  // Nothing is opened before start(). `description` is what log lines call the peer ("relay
  // control", "relay"). `interactive` marks the socket's traffic as interactive video (DSCP AF41
  // and a raised socket priority): the data channels and the viewer's relayed route.
  // `extraTrustAnchorPem` adds PEM certificates to the system's trust store for this link only
  // (tests use it for a certificate authority of their own); verification itself is never off.
  static std::shared_ptr<WebSocketConnection> make(std::string url, Headers headers,
                                                   std::shared_ptr<SerialQueue> queue,
                                                   std::string description, bool interactive,
                                                   std::string extraTrustAnchorPem = {});
  ~WebSocketConnection() override;
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Whether `url` is an address this class can open: "ws://" or "wss://", a host name or IP
  // literal ("[...]" for IPv6), an optional port from 1 to 65535, an optional path and query in
  // printable ASCII, no user information. A fragment is ignored.
  static bool isValidUrl(std::string_view url);

  // One text message with content, valid UTF-8 (invalid text fails the connection with 1007).
  TextHandler onText;
  // The upgrade has completed; messages flow from now on.
  std::function<void()> onReady;

  std::size_t pendingSendBytes() const override;
  std::size_t unsentBytes() const override;
  // Only the payload of binary messages, piece by piece as it comes in: the peer's own frames.
  // The relay's pings, its text messages and the TLS records around them say nothing of the
  // peer behind it, which may have gone while the relay keeps talking. There is no unread
  // figure (unreadBytes stays 0) for the same reason: what waits in the socket may be the
  // relay's.
  std::uint64_t receivedBytes() const override;
  // Everything written to the relay, the WebSocket framing included, as each piece leaves.
  std::uint64_t sentBytes() const override;
  // The TCP connection to the relay, as the kernel keeps it: what the relay's TCP acknowledged,
  // and what waits unacknowledged. The relay acknowledges for the peer behind it; a peer that
  // reads slowly holds the relay's flow control, which in turn holds these acknowledgements.
  SendProgress sendProgress() const override;
  void setUnsentLowWater(std::size_t bytes) override;
  void setSendBuffer(std::size_t bytes) override;
  ReadHoldState readHoldState() const override;
  std::string remoteDescription() const override { return description_; }
  bool isRelayed() const override { return true; }

  void start() override;
  // One binary message.
  void send(Bytes frame) override;
  // Binary messages written and frames given back are the storage of later messages, built
  // (spareBuffer) or received; bounded as FramePool is.
  void recycle(Bytes frame) override;
  Bytes spareBuffer() override;
  // One text message.
  void sendText(std::string text);
  void close(std::optional<LinkError> error) override;
  using FrameTransport::close;
  // Applies to the next message read; at most kMaxFrameLength, at least 1.
  void setMaxFrameLength(std::size_t length) override;
  void holdReading(bool hold) override;

  // The socket's I/O state, kept apart so that operations still in flight outlive this object.
  class Io;

 private:
  WebSocketConnection(std::shared_ptr<SerialQueue> queue, std::string description);
  friend class Io;
  // Reports from the I/O state, on the queue.
  void linkReady();
  void linkMessage(bool text, std::string_view payload);
  void linkCloseMessage(std::optional<std::uint16_t> code, std::string reason);
  void linkEnded(std::optional<LinkError> error);
  bool wantsMessages() const { return !closed_; }

  std::shared_ptr<SerialQueue> queue_;
  std::string description_;
  std::shared_ptr<Io> io_;
  std::optional<NetworkError> setupError_;
  bool started_ = false;
  bool ready_ = false;
  bool closed_ = false;
  ScopedTimer connectTimer_;
};

}  // namespace tessaranth
