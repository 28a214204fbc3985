#pragma once

// For the WebSocket transport's own units only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wire/frame_pool.h"
#include "wire/link_error.h"
#include "wire/read_hold.h"
#include "wire/web_socket_address.h"
#include "wire/web_socket_connection.h"

namespace tessaranth {

// The socket, the WebSocket stream and the send queue of one connection (web_socket_io.cc).
// Every member is used only on the connection's strand. Completions hold this object strongly
// (so the stream outlives every operation that uses it) and the connection weakly (so a dropped
// connection is no longer called).
class WebSocketConnection::Io {
 public:
  // The I/O state for `address` on the queue's strand; nothing (and `failure` set) when the TLS
  // settings cannot be made.
  static std::shared_ptr<Io> make(std::weak_ptr<WebSocketConnection> owner, SerialQueue& queue,
                                  WebSocketAddress address, Headers headers, bool interactive,
                                  const std::string& extraTrustAnchorPem,
                                  std::optional<NetworkError>& failure);
  virtual ~Io() = default;

  // Resolves, connects, runs TLS and the upgrade; then reads and writes.
  virtual void open() = 0;
  virtual void enqueue(Bytes payload, bool text) = 0;
  // The owner closed while the link may still work: the queued messages go out, then a close
  // message. A link that is not up yet, or already broken, is cut at once.
  virtual void closeGracefully() = 0;
  // Cuts the connection: every operation in flight ends with an error that nobody reports.
  virtual void stop() = 0;
  // The owner is gone without closing: cut the connection on the strand, unless a close is
  // already under way (its own time limit ends it).
  virtual void abandon() = 0;
  virtual bool stopped() const = 0;
  virtual std::size_t pending() const = 0;
  // Of pending(), what the socket has not taken yet.
  virtual std::size_t unsent() const = 0;
  // Payload bytes of binary messages read so far, as they come in (also of a message still
  // arriving): what the peer behind the relay sent. Control frames, text messages and TLS
  // records are the relay's own traffic and count for nothing.
  virtual std::uint64_t received() const = 0;
  // Bytes the socket (or the TLS layer) took of every write so far, piece by piece.
  virtual std::uint64_t sent() const = 0;
  // The TCP connection's send queue: what the relay's TCP acknowledged of every byte written
  // (TLS records and WebSocket framing included), and what waits unacknowledged.
  virtual SendProgress sendProgress() const = 0;
  // FrameTransport::setUnsentLowWater on the socket under the WebSocket.
  virtual void setUnsentLowWater(std::size_t bytes) = 0;
  virtual void setSendBuffer(std::size_t bytes) = 0;
  virtual ReadHoldState holdState() const = 0;
  virtual void setReadLimit(std::size_t length) = 0;
  // FrameTransport::holdReading: the owner's hold, beside the backlog's.
  virtual void holdReading(bool hold) = 0;
  // Storage reuse (FrameTransport::recycle, spareBuffer): binary messages written and frames
  // given back become the buffers of the next messages built or received.
  virtual FramePool& pool() = 0;

 protected:
  explicit Io(std::weak_ptr<WebSocketConnection> owner) : owner_(std::move(owner)) {}

  // Reports to the owner, when it is still there (ownerEnded: whether it was).
  void ownerReady();
  void ownerMessage(bool text, std::string_view payload);
  void ownerWritten();
  void ownerCloseMessage(std::optional<std::uint16_t> code, std::string reason);
  bool ownerEnded(std::optional<LinkError> error);
  bool ownerWantsMessages() const;

 private:
  std::weak_ptr<WebSocketConnection> owner_;
};

}  // namespace tessaranth
