#include "support/spy_transport.h"

namespace tessaranth::test {

std::shared_ptr<SpyTransport> SpyTransport::wrap(std::shared_ptr<FrameTransport> inner) {
  return std::make_shared<SpyTransport>(std::move(inner));
}

void SpyTransport::start() {
  // The owner sets the callbacks on the wrapper; hand them through before the link runs.
  std::weak_ptr<SpyTransport> weak = weak_from_this();
  inner_->onFrame = [weak](Bytes frame) {
    if (auto self = weak.lock(); self && self->onFrame) self->onFrame(std::move(frame));
  };
  inner_->onClose = [weak](std::optional<LinkError> error) {
    auto self = weak.lock();
    if (!self) return;
    auto handler = std::move(self->onClose);
    self->onClose = nullptr;
    self->onFrame = nullptr;
    self->deliveredClose_ = handler;
    if (handler) handler(std::move(error));
  };
  inner_->start();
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
