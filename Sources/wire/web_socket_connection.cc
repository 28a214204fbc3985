/*
 * Carries one WebSocket link from make() through start() and linkReady() to close(). The owner's
 * calls go down to io_; events come back through the Io::owner methods, which lock a weak
 * reference to the connection and pass them on to its link methods or callbacks. A timeout, a
 * close message, an I/O end and the owner's own wish all end in close(), where closed_ lets the
 * first one count. io_ is null when setup failed, so methods test it before use.
 */
#include "wire/web_socket_connection.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "wire/crypto.h"
#include "wire/web_socket_address.h"
#include "wire/web_socket_io.h"

// The socket and WebSocket work lives in web_socket_io.cc (and the units it uses): this unit
// holds the transport's own state and rules, and builds without Boost.

namespace tessaranth {
namespace {

// Runs from start() to linkReady(), so it covers every step of opening the link together.
constexpr Duration kConnectTimeout = seconds(10);
// How long a graceful close may take before the I/O is stopped outright.
constexpr Duration kCloseTimeout = seconds(1);

NetworkError timeoutError() {
  return NetworkError{NetworkError::Category::timeout, std::make_error_code(std::errc::timed_out),
                      "WebSocket connect timed out"};
}

}  // namespace

// Returns an object even when setup fails. The failure waits in setupError_ until start() reports
// it through onClose, so callers have one path for errors. Whenever io_ is left null, setupError_
// must be set, because start() dereferences it.
std::shared_ptr<WebSocketConnection> WebSocketConnection::make(std::string url, Headers headers,
                                                               std::shared_ptr<SerialQueue> queue,
                                                               std::string description,
                                                               bool interactive,
                                                               std::string extraTrustAnchorPem) {
  crypto::initOpenSsl();
  auto connection = std::shared_ptr<WebSocketConnection>(
      new WebSocketConnection(std::move(queue), std::move(description)));
  auto address = WebSocketAddress::parse(url);
  if (!address) {
    connection->setupError_ =
        NetworkError{NetworkError::Category::other,
                     std::make_error_code(std::errc::invalid_argument), "invalid relay address"};
    return connection;
  }
  connection->io_ =
      Io::make(connection, *connection->queue_, std::move(*address), std::move(headers),
               interactive, extraTrustAnchorPem, connection->setupError_);
  return connection;
}

WebSocketConnection::WebSocketConnection(std::shared_ptr<SerialQueue> queue,
                                         std::string description)
    : queue_(std::move(queue)), description_(std::move(description)) {}

WebSocketConnection::~WebSocketConnection() {
  // Weak references to this object have expired by now, so the I/O finds no owner to call and
  // onClose does not run from here.
  if (io_) io_->abandon();
}

bool WebSocketConnection::isValidUrl(std::string_view url) {
  return WebSocketAddress::parse(url).has_value();
}

std::size_t WebSocketConnection::pendingSendBytes() const { return io_ ? io_->pending() : 0; }

std::size_t WebSocketConnection::unsentBytes() const { return io_ ? io_->unsent() : 0; }

std::uint64_t WebSocketConnection::receivedBytes() const { return io_ ? io_->received() : 0; }

std::uint64_t WebSocketConnection::sentBytes() const { return io_ ? io_->sent() : 0; }

SendProgress WebSocketConnection::sendProgress() const {
  return io_ ? io_->sendProgress() : SendProgress{};
}

void WebSocketConnection::setUnsentLowWater(std::size_t bytes) {
  if (io_) io_->setUnsentLowWater(bytes);
}

void WebSocketConnection::setSendBuffer(std::size_t bytes) {
  if (io_) io_->setSendBuffer(bytes);
}

ReadHoldState WebSocketConnection::readHoldState() const {
  return io_ ? io_->holdState() : ReadHoldState{};
}

void WebSocketConnection::setMaxFrameLength(std::size_t length) {
  // A length of 0 becomes 1, and one above kMaxFrameLength is cut to it.
  if (io_) io_->setReadLimit(std::clamp<std::size_t>(length, 1, kMaxFrameLength));
}

void WebSocketConnection::start() {
  // Works once: a second call, or one after close(), does nothing.
  if (started_ || closed_) return;
  started_ = true;
  if (!io_) {
    // Reported like any other failure to connect: later, on the queue.
    queue_->async([weak = weak_from_this()] {
      // The weak reference lets the owner drop the connection before this runs. If it was closed
      // in the meantime, close() returns at once and the setup error is not reported.
      if (auto self = weak.lock()) self->close(*self->setupError_);
    });
    return;
  }
  connectTimer_ = queue_->after(kConnectTimeout, [weak = weak_from_this()] {
    auto self = weak.lock();
    // ready_ is tested as well, so a timer that still fires after linkReady() does not close a
    // working link.
    if (self && !self->ready_) self->close(timeoutError());
  });
  io_->open();
}

void WebSocketConnection::send(Bytes frame) {
  // After close, or when setup failed, the frame is dropped without a report; the owner learns of
  // the end through onClose.
  if (closed_ || !io_) return;
  io_->enqueue(std::move(frame), false);
}

void WebSocketConnection::holdReading(bool hold) {
  if (io_) io_->holdReading(hold);
}

void WebSocketConnection::recycle(Bytes frame) {
  if (io_) io_->pool().giveReceived(std::move(frame));
}

Bytes WebSocketConnection::spareBuffer() { return io_ ? io_->pool().takeAny() : Bytes(); }

void WebSocketConnection::sendText(std::string text) {
  if (closed_ || !io_) return;
  // The flag marks the message as text, where send() passes false for binary.
  io_->enqueue(Bytes(text.begin(), text.end()), true);
}

void WebSocketConnection::close(std::optional<LinkError> error) {
  if (closed_) return;
  // Set before anything else, so that a call back into close() from the steps below returns at
  // once and onClose runs at most once.
  closed_ = true;
  connectTimer_.cancel();
  if (io_) {
    io_->closeGracefully();
    // When the I/O has already stopped there is nothing left to limit, and no timer is set.
    if (!io_->stopped()) {
      // Not kept: the limit must hold even when the owner drops this object right away. Weak:
      // the operations still in flight keep the I/O state alive, and a timer (which lives on
      // the clock) must not keep a socket beyond the life of its queue's I/O context.
      queue_->after(kCloseTimeout, [io = std::weak_ptr<Io>(io_)] {
        if (auto alive = io.lock()) alive->stop();
      });
    }
  }
  // The handler is moved out and the callbacks are cleared before it runs, which releases what
  // they captured and keeps later events from reaching the owner. It is called last because it may
  // drop the last outside reference to this object; no member is touched afterwards. It runs
  // inside close(), also when the owner itself called.
  auto handler = std::move(onClose);
  onClose = nullptr;
  onFrame = nullptr;
  onWritten = nullptr;
  onText = nullptr;
  onReady = nullptr;
  if (handler) handler(std::move(error));
}

void WebSocketConnection::linkReady() {
  // An opening that completes after close() must not announce a link the owner already knows as
  // ended.
  if (closed_) return;
  ready_ = true;
  connectTimer_.cancel();
  if (onReady) onReady();
}

void WebSocketConnection::linkMessage(bool text, std::string_view payload) {
  if (closed_) return;
  // Only a message with content is passed on, text or binary.
  if (payload.empty()) return;
  if (text) {
    // The payload is a view of memory owned by the I/O, so text is copied too before the owner
    // gets it.
    if (onText) onText(std::string(payload));
  } else if (onFrame) {
    // Copied out of the read buffer into storage of a frame given back, when there is one.
    Bytes frame = io_ ? io_->pool().take(payload.size()) : Bytes(payload.size());
    // At least one byte is copied, as empty messages returned above. The owner gets the frame by
    // move and can give its storage back through recycle().
    std::memcpy(frame.data(), payload.data(), payload.size());
    onFrame(std::move(frame));
  }
}

void WebSocketConnection::linkCloseMessage(std::optional<std::uint16_t> code, std::string reason) {
  if (closed_) return;
  // Closing here keeps the peer's code and reason: when the I/O then reports its end, linkEnded()
  // finds closed_ set and its error is ignored.
  close(RelayClosed{code, std::move(reason)});
}

void WebSocketConnection::linkEnded(std::optional<LinkError> error) {
  if (closed_) return;
  close(std::move(error));
}

void WebSocketConnection::Io::ownerReady() {
  // The locked pointer keeps the connection alive for the whole call, even if a callback drops the
  // owner's last reference. The other owner methods rely on the same.
  if (auto owner = owner_.lock()) owner->linkReady();
}

void WebSocketConnection::Io::ownerMessage(bool text, std::string_view payload) {
  if (auto owner = owner_.lock()) owner->linkMessage(text, payload);
}

void WebSocketConnection::Io::ownerWritten() {
  auto owner = owner_.lock();
  // There is no link method in between, so closed_ is tested here.
  if (owner && !owner->closed_ && owner->onWritten) owner->onWritten();
}

void WebSocketConnection::Io::ownerCloseMessage(std::optional<std::uint16_t> code,
                                                std::string reason) {
  if (auto owner = owner_.lock()) owner->linkCloseMessage(code, std::move(reason));
}

bool WebSocketConnection::Io::ownerEnded(std::optional<LinkError> error) {
  auto owner = owner_.lock();
  if (owner) owner->linkEnded(std::move(error));
  // Tells whether an owner was still there, not whether this call closed it: an already closed
  // connection also gives true.
  return owner != nullptr;
}

bool WebSocketConnection::Io::ownerWantsMessages() const {
  auto owner = owner_.lock();
  // With the owner gone nobody wants messages, so the answer is false.
  return owner && owner->wantsMessages();
}

}  // namespace tessaranth
