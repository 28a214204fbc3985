#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "support/forwarding_transport.h"

namespace tessaranth::test {

// Wraps a transport and records what its owner did with it: every close call with its error,
// the frames sent and the maximum frame lengths set. Everything else passes through, callbacks
// included. Readable from any thread.
class SpyTransport final : public ForwardingTransport {
 public:
  static std::shared_ptr<SpyTransport> wrap(std::shared_ptr<FrameTransport> inner);

  using ForwardingTransport::ForwardingTransport;

  void send(Bytes frame) override;
  void close(std::optional<LinkError> error) override;
  using FrameTransport::close;
  void setMaxFrameLength(std::size_t length) override;

  // The error of every close call, in order (nullopt for a close without an error).
  std::vector<std::optional<LinkError>> closeCalls() const;
  std::vector<Bytes> sent() const;
  std::vector<std::size_t> maxFrameLengths() const;
  // Calls the owner's close handler once more, as a transport that broke its at-most-once
  // promise would (after the real close has been delivered). On the transport's queue.
  void deliverCloseAgain(std::optional<LinkError> error);

 private:
  void innerClosed(std::optional<LinkError> error) override;

  mutable std::mutex mutex_;
  std::vector<std::optional<LinkError>> closeCalls_;
  std::vector<Bytes> sent_;
  std::vector<std::size_t> maxFrameLengths_;
  CloseHandler deliveredClose_;
};

}  // namespace tessaranth::test
