/*
 * Follows a byte stream through three states: the HTTP response, a frame header, a frame payload.
 * The position is kept in members between calls, so a read may end anywhere, but reads must arrive
 * complete and in order. A replaced close code is stored until it is taken.
 */
#include "wire/close_frame_watch.h"

#include <algorithm>
#include <utility>

namespace tessaranth {
namespace {

constexpr std::uint8_t kCloseOpcode = 0x8;
// 1014 and its stand-in share their first byte (0x03), so only the second is ever changed: it
// may be the first byte of a read whose predecessor has already gone up to the WebSocket layer.
constexpr std::uint8_t kCodeHigh = 0x03;
constexpr std::uint8_t kBadGatewayLow = 0xF6;  // 1014
constexpr std::uint8_t kNormalLow = 0xE8;      // 1000

}  // namespace

void CloseFrameWatch::bytesRead(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (inResponse_) {
      // A sliding window of four bytes finds CR LF CR LF even when reads split it.
      lastFour_ = (lastFour_ << 8) | *data;
      ++data;
      --size;
      if (lastFour_ == 0x0d0a0d0a) inResponse_ = false;
      continue;
    }
    if (!inPayload_) {
      header_[headerHave_++] = *data;
      ++data;
      --size;
      if (headerHave_ == 2) {
        const std::uint8_t length = header_[1] & 0x7f;
        // The second byte fixes the header size: 0x7E needs 2 + 2 = 4 bytes, 0xFF needs 2 + 8 + 4
        // = 14, which fills header_.
        headerNeed_ = 2 +
                      (length == 126   ? 2
                       : length == 127 ? 8
                                       : 0) +
                      ((header_[1] & 0x80) ? 4 : 0);
      }
      if (headerHave_ < headerNeed_) continue;
      std::uint64_t length = header_[1] & 0x7f;
      if (length >= 126) {
        const std::size_t bytes = length == 126 ? 2 : 8;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
      }
      // A masked payload is XORed with its key, so its code could not be compared directly.
      closeFrame_ = (header_[0] & 0x0f) == kCloseOpcode && (header_[1] & 0x80) == 0;
      closeOffset_ = 0;
      payloadLeft_ = length;
      headerHave_ = 0;
      headerNeed_ = 2;
      // An empty payload goes straight to the next header.
      inPayload_ = payloadLeft_ > 0;
      continue;
    }
    if (closeFrame_ && closeOffset_ < 2) {
      if (closeOffset_ == 0) {
        codeHigh_ = *data;
      } else if (codeHigh_ == kCodeHigh && *data == kBadGatewayLow) {
        *data = kNormalLow;
        replaced_ = 1014;
      }
      ++closeOffset_;
      ++data;
      --size;
      if (--payloadLeft_ == 0) inPayload_ = false;
      continue;
    }
    // The minimum is taken in 64 bits, so a huge payload length is not truncated before the
    // comparison.
    const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, size));
    data += skipped;
    size -= skipped;
    payloadLeft_ -= skipped;
    if (payloadLeft_ == 0) inPayload_ = false;
  }
}

std::optional<std::uint16_t> CloseFrameWatch::takeReplacedCode() {
  return std::exchange(replaced_, std::nullopt);
}

}  // namespace tessaranth
