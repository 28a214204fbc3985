/*
 * Builds the header of an outgoing client message and masks its payload. The key drawn from the
 * pool goes into the header and must also be the one applied to the payload, since the receiver
 * unmasks with the header's copy.
 */
#include "wire/web_socket_frame.h"

#include <cstring>

namespace tessaranth {
namespace {

constexpr std::size_t kKeysPerDraw = 1024;

}  // namespace

WebSocketFrameHeader WebSocketFrameHeader::client(Opcode opcode, std::uint64_t length,
                                                  MaskKey key) {
  constexpr std::uint8_t kFinal = 0x80;
  constexpr std::uint8_t kMasked = 0x80;
  WebSocketFrameHeader header;
  auto* out = header.bytes.data();
  out[0] = kFinal | static_cast<std::uint8_t>(opcode);
  std::size_t at = 2;
  if (length < 126) {
    out[1] = kMasked | static_cast<std::uint8_t>(length);
  } else if (length <= 0xFFFF) {
    // A length of 300 gives 0xFE, 0x01, 0x2C, then the key at offset 4: 8 header bytes.
    out[1] = kMasked | 126;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    at = 4;
  } else {
    out[1] = kMasked | 127;
    // Most significant byte first; with the key, this form fills all 14 bytes.
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(length >> (56 - 8 * i));
    at = 10;
  }
  std::memcpy(out + at, key.data(), key.size());
  header.size = at + key.size();
  return header;
}

void maskWebSocketPayload(std::span<std::uint8_t> payload, WebSocketFrameHeader::MaskKey key) {
  std::uint8_t* p = payload.data();
  std::size_t n = payload.size();
  // The key repeated over a word; payload offsets that are multiples of 8 start at key[0].
  std::uint8_t repeated[8];
  for (int i = 0; i < 8; ++i) repeated[i] = key[i % 4];
  std::uint64_t word;
  // Key and payload are both loaded by memcpy, so the XOR lines up on either byte order and the
  // payload needs no alignment.
  std::memcpy(&word, repeated, sizeof word);
  while (n >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    chunk ^= word;
    std::memcpy(p, &chunk, sizeof chunk);
    p += 8;
    n -= 8;
  }
  // Of 13 bytes, the last 5 are masked here.
  for (std::size_t i = 0; i < n; ++i) p[i] ^= repeated[i];
}

WebSocketFrameHeader::MaskKey WebSocketMaskKeys::next() {
  // The empty pool forces a draw on first use; later, 1024 keys use up 4096 bytes before the next,
  // so no drawn bytes serve twice.
  if (used_ + 4 > pool_.size()) {
    pool_ = randomBytes(4 * kKeysPerDraw);
    used_ = 0;
  }
  WebSocketFrameHeader::MaskKey key;
  std::memcpy(key.data(), pool_.data() + used_, key.size());
  used_ += key.size();
  return key;
}

}  // namespace tessaranth
