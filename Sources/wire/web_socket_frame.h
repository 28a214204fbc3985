#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "wire/bytes.h"

namespace tessaranth {

// What a WebSocket client puts on the wire for one whole message (RFC 6455 section 5.2): a frame
// with FIN set, the message's opcode, the length in its shortest form and a masking key; the
// payload follows, masked with that key. Built here rather than by the WebSocket library so that
// a message is masked where it lies and leaves in the same system call as its header, instead of
// being copied through a buffer and written 64 KiB at a time.
struct WebSocketFrameHeader {
  enum class Opcode : std::uint8_t { text = 0x1, binary = 0x2 };
  using MaskKey = std::array<std::uint8_t, 4>;

  static WebSocketFrameHeader client(Opcode opcode, std::uint64_t length, MaskKey key);

  std::array<std::uint8_t, 14> bytes{};
  std::size_t size = 0;
};

// XORs `payload` with the key repeated (the key's first byte on the payload's first byte), a
// word at a time. Masking twice gives the payload back.
void maskWebSocketPayload(std::span<std::uint8_t> payload, WebSocketFrameHeader::MaskKey key);

// Masking keys from the system's secure generator, drawn a few thousand at a time: the protocol
// asks for unpredictable keys, and one generator call per small message would cost more than the
// message. Used on one queue only.
class WebSocketMaskKeys {
 public:
  WebSocketFrameHeader::MaskKey next();

 private:
  Bytes pool_;
  std::size_t used_ = 0;
};

}  // namespace tessaranth
