/*
 * Notes sends, closes and frame length limits before passing them to the wrapped transport, so the
 * note is there by the time the inner transport acts. The mutex covers only the lists and is
 * released before forwarding. The close handler is kept outside it.
 */
#include "support/spy_transport.h"

namespace tessaranth::test {

std::shared_ptr<SpyTransport> SpyTransport::wrap(std::shared_ptr<FrameTransport> inner) {
  return std::make_shared<SpyTransport>(std::move(inner));
}

void SpyTransport::innerClosed(std::optional<LinkError> error) {
  // The handlers are cleared before the call, so a second innerClosed finds none to run. The copy
  // in deliveredClose_ is what lets deliverCloseAgain repeat the close on purpose.
  auto handler = std::move(onClose);
  onClose = nullptr;
  onFrame = nullptr;
  deliveredClose_ = handler;
  if (handler) handler(std::move(error));
}

void SpyTransport::deliverCloseAgain(std::optional<LinkError> error) {
  if (deliveredClose_) deliveredClose_(std::move(error));
}

void SpyTransport::send(Bytes frame) {
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(frame);
  }
  inner_->send(std::move(frame));
}

void SpyTransport::close(std::optional<LinkError> error) {
  {
    std::lock_guard lock(mutex_);
    closeCalls_.push_back(error);
  }
  inner_->close(std::move(error));
}

void SpyTransport::setMaxFrameLength(std::size_t length) {
  {
    std::lock_guard lock(mutex_);
    maxFrameLengths_.push_back(length);
  }
  inner_->setMaxFrameLength(length);
}

std::vector<std::optional<LinkError>> SpyTransport::closeCalls() const {
  std::lock_guard lock(mutex_);
  return closeCalls_;
}

std::vector<Bytes> SpyTransport::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::size_t> SpyTransport::maxFrameLengths() const {
  std::lock_guard lock(mutex_);
  return maxFrameLengths_;
}

}  // namespace tessaranth::test
