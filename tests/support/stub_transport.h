#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "wire/frame_transport.h"

namespace tessaranth::test {

// A transport that goes nowhere: the base of test transports that only answer the counts a
// link's parts read (override those).
class StubTransport : public FrameTransport {
 public:
  std::size_t pendingSendBytes() const override { return 0; }
  std::string remoteDescription() const override { return "test"; }
  bool isRelayed() const override { return false; }
  void start() override {}
  void send(Bytes) override {}
  void close(std::optional<LinkError>) override {}
  using FrameTransport::close;
  void setMaxFrameLength(std::size_t) override {}
};

}  // namespace tessaranth::test
