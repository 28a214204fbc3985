#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "wire/frame_transport.h"

namespace tessaranth::test {

// A transport that passes everything through to another, callbacks included: the base of test
// transports that watch or change one part of what a link does (override that part).
class ForwardingTransport : public FrameTransport,
                            public std::enable_shared_from_this<ForwardingTransport> {
 public:
  explicit ForwardingTransport(std::shared_ptr<FrameTransport> inner) : inner_(std::move(inner)) {}

  std::size_t pendingSendBytes() const override { return inner_->pendingSendBytes(); }
  std::uint64_t receivedBytes() const override { return inner_->receivedBytes(); }
  std::uint64_t unreadBytes() const override { return inner_->unreadBytes(); }
  std::uint64_t sentBytes() const override { return inner_->sentBytes(); }
  SendProgress sendProgress() const override { return inner_->sendProgress(); }
  ReadHoldState readHoldState() const override { return inner_->readHoldState(); }
  std::string remoteDescription() const override { return inner_->remoteDescription(); }
  bool isRelayed() const override { return inner_->isRelayed(); }
  void start() override {
    // The owner sets the callbacks on the wrapper; hand them through before the link runs.
    std::weak_ptr<ForwardingTransport> weak = weak_from_this();
    inner_->onFrame = [weak](Bytes frame) {
      if (auto self = weak.lock(); self && self->onFrame) self->onFrame(std::move(frame));
    };
    inner_->onClose = [weak](std::optional<LinkError> error) {
      if (auto self = weak.lock()) self->innerClosed(std::move(error));
    };
    inner_->onWritten = [weak] {
      if (auto self = weak.lock(); self && self->onWritten) self->onWritten();
    };
    inner_->start();
  }
  void send(Bytes frame) override { inner_->send(std::move(frame)); }
  void recycle(Bytes frame) override { inner_->recycle(std::move(frame)); }
  Bytes spareBuffer() override { return inner_->spareBuffer(); }
  void holdReading(bool hold) override { inner_->holdReading(hold); }
  std::shared_ptr<ReadBudget> readBudget() const override { return inner_->readBudget(); }
  void setReadHolder(std::string holder) override { inner_->setReadHolder(std::move(holder)); }
  ReadRoomState readRoomState() const override { return inner_->readRoomState(); }
  void close(std::optional<LinkError> error) override { inner_->close(std::move(error)); }
  using FrameTransport::close;
  void setMaxFrameLength(std::size_t length) override { inner_->setMaxFrameLength(length); }

 protected:
  // The inner transport closed: the owner's close handler by default.
  virtual void innerClosed(std::optional<LinkError> error) {
    if (onClose) onClose(std::move(error));
  }

  std::shared_ptr<FrameTransport> inner_;
};

}  // namespace tessaranth::test
